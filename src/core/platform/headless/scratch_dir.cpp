#include "core/platform/headless/scratch_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/platform/headless/headless_error.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

constexpr std::size_t kLongestReportedLine = 300;

}  // namespace

ScratchDir::ScratchDir(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  std::string pattern = ((error ? std::filesystem::path("/tmp") : temp) / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw HeadlessError("cannot create a temporary directory: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
  if (std::error_code inner_error; !std::filesystem::create_directory(temp_dir(), inner_error)) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    throw HeadlessError("cannot create a temporary directory: " + inner_error.message());
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string last_line_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) last = line;
  }
  return utf8::first_code_points(utf8::sanitized(last), kLongestReportedLine);
}

void write_picture(const std::filesystem::path& file, const std::string& bytes) {
  const auto fail = [&file](int error) {
    throw HeadlessError("cannot write the screenshot to '" + file.string() + "': " + std::strerror(error));
  };
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      fail(error);
    }
    written += static_cast<std::size_t>(got);
  }
  if (::close(fd) != 0) fail(errno);
}

}  // namespace quorvel
