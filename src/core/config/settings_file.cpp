#include "core/config/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// A settings file holds a few short members; anything far larger is not one, and reading it whole
// would only cost memory.
constexpr std::size_t kMaxSettingsBytes = std::size_t{16} * 1024 * 1024;

#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

[[noreturn]] void fail(const fs::path& file, const std::string& step, int error_number) {
  throw std::runtime_error("无法写入 " + file.string() + ": " + step + " (" + std::strerror(error_number) +
                           ")");
}

fs::path directory_of(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// The temporary file beside the target; removed unless it was renamed into place.
class TemporarySettingsFile {
 public:
  explicit TemporarySettingsFile(const fs::path& file) : target_(file) {
    name_ = (directory_of(file) / ("." + file.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
    if (fd_ < 0) fail(target_, "无法创建临时文件", errno);
    // mkstemp's mode already excludes others; this keeps the owner's rights whatever the umask.
    if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0) fail_and_clean("无法设置文件权限");
  }
  ~TemporarySettingsFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(name_.c_str());
  }
  TemporarySettingsFile(const TemporarySettingsFile&) = delete;
  TemporarySettingsFile& operator=(const TemporarySettingsFile&) = delete;

  void write_all(std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(fd_, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) fail_and_clean("写入失败");
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd_) != 0) fail_and_clean("同步到磁盘失败");
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail_and_clean("关闭文件失败");
  }

  void rename_over_target() {
    if (::rename(name_.c_str(), target_.c_str()) != 0) fail_and_clean("无法替换原文件");
    renamed_ = true;
  }

 private:
  [[noreturn]] void fail_and_clean(const std::string& step) { fail(target_, step, errno); }

  fs::path target_;
  std::string name_;
  int fd_ = -1;
  bool renamed_ = false;
};

// Makes the rename itself durable; a directory that cannot be synced leaves the file written anyway.
void sync_directory_of(const fs::path& file) {
  const int fd = ::open(directory_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string with_platform_line_ends(const std::string& text) {
  if (kLineEnd == "\n") return text;
  std::string converted;
  for (const char c : text) {
    if (c == '\n') {
      converted += kLineEnd;
    } else {
      converted += c;
    }
  }
  return converted;
}

}  // namespace

std::optional<std::string> read_settings_file(const fs::path& file) {
  std::error_code error;
  // A directory, a FIFO or a device is not a settings file (a FIFO would block the open).
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content(kMaxSettingsBytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad()) return std::nullopt;
  const auto length = static_cast<std::size_t>(in.gcount());
  if (length > kMaxSettingsBytes) return std::nullopt;
  content.resize(length);
  return content;
}

std::string settings_file_text(const Json& settings) {
  return with_platform_line_ends(settings.dump(2, ' ', false));
}

void replace_settings_file(const fs::path& file, std::string_view text) {
  TemporarySettingsFile temporary(file);
  temporary.write_all(text);
  temporary.rename_over_target();
  sync_directory_of(file);
}

}  // namespace quorvel
