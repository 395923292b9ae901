#include "plugins/builtin/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "util/python_repr.h"

namespace quorvel {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

std::string errno_prefix(int error) {
  return "[Errno " + std::to_string(error) + "] " + std::strerror(error);
}

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  // Closing can report a late write failure, so a writer closes explicitly.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Opening never waits: a named pipe without a partner would otherwise hold the tool forever.
FileHandle open_file(const std::string& path, int flags, mode_t mode = 0666) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) throw FileSystemError(errno, path);
  return FileHandle(fd);
}

// The status of an opened file that is to be read as data.
struct stat regular_file_status(const FileHandle& file, const std::string& path) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw FileSystemError(errno, path);
  if (S_ISDIR(info.st_mode)) throw FileSystemError(EISDIR, path);
  if (!S_ISREG(info.st_mode)) {
    throw FileSystemError::described(EINVAL, python_quote(path) + " is not a regular file");
  }
  return info;
}

void write_all(const FileHandle& file, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(errno, path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void close_written(FileHandle& file, const std::string& path) {
  if (file.close() != 0) throw FileSystemError(errno, path);
}

bool same_file(const std::string& a, const std::string& b) {
  const std::optional<struct stat> first = status_of(a);
  const std::optional<struct stat> second = status_of(b);
  return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

std::string join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Permission bits and times of `source` onto `destination`, as a copy keeps them.
void copy_metadata(const struct stat& source, const std::string& destination, bool follow_links) {
  const timespec times[2] = {source.st_atim, source.st_mtim};
  const int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::utimensat(AT_FDCWD, destination.c_str(), times, flags) != 0)
    throw FileSystemError(errno, destination);
  if (follow_links && ::chmod(destination.c_str(), source.st_mode & 07777) != 0) {
    throw FileSystemError(errno, destination);
  }
}

void copy_link(const std::string& source, const std::string& destination) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(source.c_str(), target.data(), target.size());
    if (length < 0) throw FileSystemError(errno, source);
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);
  }
  if (::symlink(target.c_str(), destination.c_str()) != 0) throw FileSystemError(errno, target, destination);
}

void copy_tree(const std::string& source, const std::string& destination, const DestinationCheck& check) {
  const std::vector<std::string> names = list_directory(source);
  const std::optional<struct stat> source_status = status_of(source);
  if (!source_status) throw FileSystemError(errno, source);
  check(destination);
  make_directories(destination);
  for (const std::string& name : names) {
    const std::string from = join(source, name);
    const std::string to = join(destination, name);
    const std::optional<struct stat> entry = link_status_of(from);
    if (!entry) throw FileSystemError(errno, from);
    if (S_ISDIR(entry->st_mode)) {
      copy_tree(from, to, check);
      continue;
    }
    check(to);
    if (S_ISLNK(entry->st_mode)) {
      copy_link(from, to);
      copy_metadata(*entry, to, false);
    } else {
      copy_file_with_metadata(from, to);
    }
  }
  copy_metadata(*source_status, destination, true);
}

void refuse_copy_into_itself(const std::string& source, const std::string& destination, const char* verb) {
  // Copying a tree into itself would go on copying what it has just made.
  char resolved_source[PATH_MAX];
  if (::realpath(source.c_str(), resolved_source) == nullptr) return;
  std::string probe = destination;
  char resolved[PATH_MAX];
  while (::realpath(probe.c_str(), resolved) == nullptr && probe != "/" && !probe.empty()) {
    probe = parent_path(probe);
  }
  const std::string root = resolved_source;
  const std::string candidate = resolved;
  if (candidate == root || (candidate.size() > root.size() && candidate.compare(0, root.size(), root) == 0 &&
                            candidate[root.size()] == '/')) {
    throw FileSystemError::described(EINVAL, std::string("Cannot ") + verb + " a directory " +
                                                 python_quote(source) + " into itself " +
                                                 python_quote(destination) + ".");
  }
}

}  // namespace

FileSystemError::FileSystemError(int error, std::string message, bool)
    : std::system_error(error, std::generic_category()), message_(std::move(message)) {}

FileSystemError::FileSystemError(int error, std::string_view path)
    : FileSystemError(error, errno_prefix(error) + ": " + python_quote(path), true) {}

FileSystemError::FileSystemError(int error, std::string_view path, std::string_view other_path)
    : FileSystemError(
          error, errno_prefix(error) + ": " + python_quote(path) + " -> " + python_quote(other_path), true) {}

FileSystemError FileSystemError::described(int error, std::string message) {
  return FileSystemError(error, std::move(message), true);
}

std::optional<struct stat> status_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

std::optional<struct stat> link_status_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool is_directory(const std::string& path) {
  const std::optional<struct stat> info = status_of(path);
  return info && S_ISDIR(info->st_mode);
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void make_directories(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  int error = errno;
  if (error == ENOENT && path != "/" && !path.empty()) {
    make_directories(parent_path(path));
    if (::mkdir(path.c_str(), 0777) == 0) return;
    error = errno;
  }
  if (error == EEXIST && is_directory(path)) return;
  throw FileSystemError(error, path);
}

void make_parent_directories(const std::string& path) {
  make_directories(parent_path(path));
}

void write_file_bytes(const std::string& path, std::string_view bytes, bool append) {
  FileHandle file = open_file(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
  write_all(file, bytes, path);
  close_written(file, path);
}

std::string read_file_bytes(const std::string& path) {
  const FileHandle file = open_file(path, O_RDONLY);
  const struct stat info = regular_file_status(file, path);
  // Straight into the string at the size the file has; a file that grows meanwhile grows it.
  std::string content(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
  std::size_t filled = 0;
  while (true) {
    if (filled == content.size()) content.resize(content.size() * 2);
    const ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(errno, path);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

std::vector<std::string> list_directory(const std::string& path) {
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), &::closedir);
  if (!directory) throw FileSystemError(errno, path);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) throw FileSystemError(errno, path);
  return names;
}

void remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) throw FileSystemError(errno, path);
}

void remove_tree(const std::string& path) {
  const std::optional<struct stat> self = link_status_of(path);
  if (!self) throw FileSystemError(errno, path);
  if (S_ISLNK(self->st_mode))
    throw FileSystemError::described(ENOTDIR, "Cannot call rmtree on a symbolic link");
  for (const std::string& name : list_directory(path)) {
    const std::string child = join(path, name);
    const std::optional<struct stat> entry = link_status_of(child);
    if (entry && S_ISDIR(entry->st_mode)) {
      remove_tree(child);
    } else if (::unlink(child.c_str()) != 0) {
      throw FileSystemError(errno, child);
    }
  }
  if (::rmdir(path.c_str()) != 0) throw FileSystemError(errno, path);
}

void copy_file_with_metadata(const std::string& source, const std::string& destination) {
  if (same_file(source, destination)) {
    throw FileSystemError::described(
        EINVAL, python_quote(source) + " and " + python_quote(destination) + " are the same file");
  }
  const FileHandle in = open_file(source, O_RDONLY);
  const struct stat info = regular_file_status(in, source);
  FileHandle out = open_file(destination, O_WRONLY | O_CREAT | O_TRUNC);
  std::string buffer(kCopyChunk, '\0');
  while (true) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(errno, source);
    }
    if (got == 0) break;
    write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)), destination);
  }
  close_written(out, destination);
  copy_metadata(info, destination, true);
}

void copy_path(const std::string& source, const std::string& destination, const DestinationCheck& check) {
  if (is_directory(source)) {
    refuse_copy_into_itself(source, destination, "copy");
    copy_tree(source, destination, check);
    return;
  }
  const std::string target = is_directory(destination) ? join(destination, base_name(source)) : destination;
  check(target);
  copy_file_with_metadata(source, target);
}

void move_path(const std::string& source, const std::string& destination, const DestinationCheck& check) {
  std::string target = destination;
  if (is_directory(destination)) {
    if (same_file(source, destination)) {
      if (::rename(source.c_str(), destination.c_str()) != 0)
        throw FileSystemError(errno, source, destination);
      return;
    }
    target = join(destination, base_name(source));
    if (status_of(target)) {
      throw FileSystemError::described(EEXIST,
                                       "Destination path " + python_quote(target) + " already exists");
    }
    check(target);
  }
  if (::rename(source.c_str(), target.c_str()) == 0) return;
  const int error = errno;
  const std::optional<struct stat> self = link_status_of(source);
  if (error == EINVAL && self && S_ISDIR(self->st_mode)) refuse_copy_into_itself(source, destination, "move");
  if (error != EXDEV || !self) throw FileSystemError(error, source, target);
  // Another file system: copy, then remove the original.
  if (S_ISLNK(self->st_mode)) {
    copy_link(source, target);
    remove_file(source);
  } else if (S_ISDIR(self->st_mode)) {
    copy_tree(source, target, check);
    remove_tree(source);
  } else {
    copy_file_with_metadata(source, target);
    remove_file(source);
  }
}

}  // namespace quorvel
