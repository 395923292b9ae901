#include "core/history/store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

namespace quorvel::history {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

std::string timestamp_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

fs::path with_suffix(const fs::path& file, const std::string& suffix) {
  return fs::path(file.string() + suffix);
}

}  // namespace

std::unique_ptr<StoreLock> StoreLock::try_acquire(const fs::path& file) {
  const fs::path lock_file = with_suffix(file, ".lock");
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("无法打开锁文件", lock_file);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return nullptr;
    errno = error;
    fail("无法锁定", lock_file);
  }
  return std::unique_ptr<StoreLock>(new StoreLock(fd));
}

StoreLock::~StoreLock() {
  ::close(fd_);
}

void create_private_directory(const fs::path& directory) {
  if (fs::is_directory(directory)) return;
  if (directory.has_parent_path() && directory.parent_path() != directory)
    create_private_directory(directory.parent_path());
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) fail("无法创建目录", directory);
}

void create_private_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("无法创建或写入", file);
  ::close(fd);
}

fs::path move_aside(const fs::path& file) {
  const std::string stamp = timestamp_now();
  fs::path aside = with_suffix(file, ".corrupt-" + stamp);
  for (int n = 2; fs::exists(aside); ++n)
    aside = with_suffix(file, ".corrupt-" + stamp + "-" + std::to_string(n));
  fs::rename(file, aside);
  for (const char* journal : {"-wal", "-shm"}) {
    const fs::path from = with_suffix(file, journal);
    if (fs::exists(from)) fs::rename(from, with_suffix(aside, journal));
  }
  return aside;
}

}  // namespace quorvel::history
