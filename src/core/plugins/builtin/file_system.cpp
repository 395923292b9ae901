#include "core/plugins/builtin/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "core/plugins/builtin/workspace_path.h"
#include "core/util/python_repr.h"

namespace quorvel {

namespace {

// Buffer size for file copies, 1048576 bytes, so memory use stays the same however large the file
// is.
constexpr std::size_t kCopyChunk = 1 << 20;

// Gives texts such as "[Errno 2] No such file or directory"; the constructors append the quoted
// path or paths.
std::string errno_prefix(int error) {
  return "[Errno " + std::to_string(error) + "] " + std::strerror(error);
}

// Opening never waits: a named pipe without a partner would otherwise hold the tool forever.
UniqueFd open_file(const WorkspaceRoot& root, const std::string& path, int flags, mode_t mode = 0666) {
  // The flag makes no difference to regular files. A pipe opened for reading returns at once and
  // is then turned away by regular_file_status.
  return root.open(path, flags | O_NONBLOCK, mode);
}

// The status of an opened file that is to be read as data.
struct stat regular_file_status(const UniqueFd& file, const std::string& path) {
  // Asking the descriptor rather than the path means the file checked here is the very one that is
  // read afterwards.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw FileSystemError(errno, path);
  // Opening a directory with O_RDONLY succeeds, so it has to be caught here; it gets its own error
  // number ahead of the general "not a regular file" case.
  if (S_ISDIR(info.st_mode)) throw FileSystemError(EISDIR, path);
  if (!S_ISREG(info.st_mode)) {
    throw FileSystemError::described(EINVAL, python_quote(path) + " is not a regular file");
  }
  return info;
}

// The size is shown in bytes and the limit in whole MiB, rounded down: 10485760 >> 20 gives 10.
FileSystemError too_large(std::size_t size, std::size_t max_bytes) {
  return FileSystemError::described(EFBIG, "文件过大 (" + std::to_string(size) + " 字节)，超过 " +
                                               std::to_string(max_bytes >> 20) + " MiB 的读取上限");
}

// write may accept only part of the data: of 100 bytes it may take 60, and the next round sends
// the remaining 40. A call interrupted by a signal is repeated with nothing removed from the
// front.
void write_all(const UniqueFd& file, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(errno, path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Closing can report a late write failure, so a writer closes explicitly.
void close_written(UniqueFd& file, const std::string& path) {
  // release() gives up ownership first, so the destructor does not close the same number a second
  // time.
  if (::close(file.release()) != 0) throw FileSystemError(errno, path);
}

// Device and inode are compared together because inode numbers repeat across file systems. Two
// hard links to one file count as the same; if either path has no status, the answer is false.
bool same_file(const WorkspaceRoot& root, const std::string& a, const std::string& b) {
  const std::optional<struct stat> first = status_of(root, a);
  const std::optional<struct stat> second = status_of(root, b);
  return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

// The root case avoids a double slash: "/" and "a" give "/a", while "/w" and "a" give "/w/a".
std::string join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Reports on the final name itself, so a link shows up as a link and not as what it points to.
// Throws where link_status_of would return an empty optional.
struct stat existing_link_status_of(const WorkspaceRoot& root, const std::string& path) {
  const WorkspaceRoot::Entry entry = root.locate(path, false);
  struct stat info {};
  if (::fstatat(entry.directory.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    throw FileSystemError(errno, path);
  return info;
}

// The names in an opened directory, in the order the file system lists them.
std::vector<std::string> names_in(const UniqueFd& directory, const std::string& path) {
  // closedir closes the descriptor it was given, so the listing gets a duplicate and the caller's
  // stays open; remove_tree_at goes on using its own after this call.
  const int own = ::fcntl(directory.get(), F_DUPFD_CLOEXEC, 0);
  if (own < 0) throw FileSystemError(errno, path);
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(own), &::closedir);
  if (!listing) {
    // fdopendir takes ownership only when it succeeds, so the duplicate is closed by hand, with
    // errno saved before close can change it.
    const int error = errno;
    ::close(own);
    throw FileSystemError(error, path);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells the
  // two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) throw FileSystemError(errno, path);
  return names;
}

// Permission bits and times of `source` onto an opened copy, as a copy keeps them.
void copy_metadata(const struct stat& source, const UniqueFd& destination, const std::string& path) {
  // futimens expects access time first, then modification time. This must run after the last
  // write, which would otherwise set a new modification time.
  const timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(destination.get(), times) != 0) throw FileSystemError(errno, path);
  // The mask drops the file type bits: 0100644 becomes 0644. Unlike the mode given at creation,
  // this one is not reduced by the umask.
  if (::fchmod(destination.get(), source.st_mode & 07777) != 0) throw FileSystemError(errno, path);
}

// A link copied as a link, with its own times.
void copy_link(const WorkspaceRoot& root, const std::string& source, const struct stat& source_status,
               const std::string& destination) {
  const WorkspaceRoot::Entry from = root.locate(source, false);
  std::string target(256, '\0');
  while (true) {
    // readlinkat neither ends the text with a zero nor reports that it was cut. A result that
    // fills the buffer may therefore be incomplete, so the size doubles from 256 to 512 and the
    // link is read again.
    const ssize_t length =
        ::readlinkat(from.directory.get(), from.name.c_str(), target.data(), target.size());
    if (length < 0) throw FileSystemError(errno, source);
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);
  }
  const WorkspaceRoot::Entry to = root.locate(destination, false);
  if (::symlinkat(target.c_str(), to.directory.get(), to.name.c_str()) != 0)
    throw FileSystemError(errno, target, destination);
  // Without AT_SYMLINK_NOFOLLOW the times would land on the file the link points to.
  const timespec times[2] = {source_status.st_atim, source_status.st_mtim};
  if (::utimensat(to.directory.get(), to.name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw FileSystemError(errno, destination);
}

void copy_tree(const WorkspaceRoot& root, const std::string& source, const std::string& destination,
               const DestinationCheck& check) {
  // The names are collected before anything is created, so the listing is complete and its
  // directory closed before the recursion goes deeper.
  const std::vector<std::string> names = list_directory(root, source);
  const struct stat source_status = existing_status_of(root, source);
  check(destination);
  make_directories(root, destination);
  for (const std::string& name : names) {
    const std::string from = join(source, name);
    const std::string to = join(destination, name);
    // Since links are not followed here, a link to a directory is recreated as a link and its
    // contents are not walked.
    const struct stat entry = existing_link_status_of(root, from);
    if (S_ISDIR(entry.st_mode)) {
      copy_tree(root, from, to, check);
      continue;
    }
    check(to);
    if (S_ISLNK(entry.st_mode)) {
      copy_link(root, from, entry, to);
    } else {
      copy_file_with_metadata(root, from, to);
    }
  }
  // Comes last because adding entries changes the directory's modification time, and because a
  // source mode without write permission, such as 0555, could stop the entries from being created.
  copy_metadata(source_status, root.open(destination, O_RDONLY | O_DIRECTORY), destination);
}

void refuse_copy_into_itself(const std::string& source, const std::string& destination, const char* verb) {
  // Copying a tree into itself would go on copying what it has just made.
  char resolved_source[PATH_MAX];
  // A source that cannot be resolved is not judged here; the caller carries on to its own
  // handling.
  if (::realpath(source.c_str(), resolved_source) == nullptr) return;
  std::string probe = destination;
  char resolved[PATH_MAX];
  // The destination often does not exist yet, so the nearest existing ancestor is resolved
  // instead. For source /w/a and destination /w/a/x/y with no x, the probe climbs to /w/a, which
  // equals the source and is refused.
  while (::realpath(probe.c_str(), resolved) == nullptr && probe != "/" && !probe.empty()) {
    probe = parent_path(probe);
  }
  const std::string root = resolved_source;
  const std::string candidate = resolved;
  // The slash test keeps siblings apart: /w/ab begins with /w/a, but its next character is "b", so
  // it is allowed.
  if (candidate == root || (candidate.size() > root.size() && candidate.compare(0, root.size(), root) == 0 &&
                            candidate[root.size()] == '/')) {
    throw FileSystemError::described(EINVAL, std::string("Cannot ") + verb + " a directory " +
                                                 python_quote(source) + " into itself " +
                                                 python_quote(destination) + ".");
  }
}

// renameat(2) between the two entries; the error number, or 0.
int rename_entry(const WorkspaceRoot& root, const std::string& source, const std::string& target) {
  // Errors thrown by locate are turned into numbers too, so move_path can handle them together
  // with those of renameat.
  try {
    const WorkspaceRoot::Entry from = root.locate(source, false);
    const WorkspaceRoot::Entry to = root.locate(target, false);
    if (::renameat(from.directory.get(), from.name.c_str(), to.directory.get(), to.name.c_str()) == 0)
      return 0;
    return errno;
  } catch (const FileSystemError& error) {
    return error.code().value();
  }
}

}  // namespace

// Takes a finished message; the unused bool sets it apart from the constructor that takes a path.
// The base class gets just the number, for code(), and the text is kept in message_.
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

std::optional<struct stat> status_of(const WorkspaceRoot& root, const std::string& path) {
  return root.status(path, true);
}

// O_PATH needs no read permission on the file itself, so the status of an unreadable file can
// still be obtained. Unlike status_of, a missing path throws.
struct stat existing_status_of(const WorkspaceRoot& root, const std::string& path) {
  const UniqueFd file = root.open(path, O_PATH);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw FileSystemError(errno, path);
  return info;
}

std::optional<struct stat> link_status_of(const WorkspaceRoot& root, const std::string& path) {
  return root.status(path, false);
}

// A path without a status counts as not a directory, so callers can ask about a destination that
// does not exist yet.
bool is_directory(const WorkspaceRoot& root, const std::string& path) {
  const std::optional<struct stat> info = status_of(root, path);
  return info && S_ISDIR(info->st_mode);
}

// "a/b" gives "b"; a path ending in a slash gives an empty name.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". Both "/" and "." are their own parent,
// which is where climbing loops have to stop.
std::string parent_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Tries the full path first and climbs only on ENOENT, so an existing parent costs a single call.
// For "a/b/c" with only "a" present, "a/b" is made by the recursion and then "a/b/c" is tried
// again.
void make_directories_by_name(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  int error = errno;
  if (error == ENOENT && path != "/" && !path.empty()) {
    make_directories_by_name(parent_path(path));
    if (::mkdir(path.c_str(), 0777) == 0) return;
    error = errno;
  }
  struct stat info {};
  // An existing directory counts as success, including one that another process made between the
  // two attempts; an existing file does not.
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  throw FileSystemError(error, path);
}

void make_directories(const WorkspaceRoot& root, const std::string& path) {
  // The workspace itself is created by make_root, not looked up as an entry inside itself.
  if (normalize_lexically(path) == root.base()) {
    root.make_root();
    return;
  }
  // A missing parent may surface as an exception from locate or as errno from mkdirat; both come
  // back as a number, so ENOENT is handled in one place.
  const auto make_one = [&]() -> int {
    try {
      const WorkspaceRoot::Entry entry = root.locate(path, false);
      return ::mkdirat(entry.directory.get(), entry.name.c_str(), 0777) == 0 ? 0 : errno;
    } catch (const FileSystemError& error) {
      return error.code().value();
    }
  };
  int error = make_one();
  if (error == 0) return;
  const std::string parent = parent_path(path);
  // Comparing with the parent ends the recursion at "/" or ".", where climbing no longer changes
  // the path.
  if (error == ENOENT && parent != path) {
    make_directories(root, parent);
    error = make_one();
    if (error == 0) return;
  }
  if (error == EEXIST && is_directory(root, path)) return;
  throw FileSystemError(error, path);
}

void make_parent_directories(const WorkspaceRoot& root, const std::string& path) {
  make_directories(root, parent_path(path));
}

void write_file_bytes(const WorkspaceRoot& root, const std::string& path, std::string_view bytes,
                      bool append) {
  // The parent directory must already exist; make_parent_directories creates it. Empty bytes still
  // create a missing file, and empty an existing one unless appending.
  UniqueFd file = open_file(root, path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
  write_all(file, bytes, path);
  close_written(file, path);
}

void read_file_in_chunks(const WorkspaceRoot& root, const std::string& path, std::span<char> buffer,
                         const std::function<void(std::string_view piece)>& take) {
  read_file_in_chunks(open_file(root, path, O_RDONLY), path, buffer, take);
}

void read_file_in_chunks(const UniqueFd& file, const std::string& path, std::span<char> buffer,
                         const std::function<void(std::string_view piece)>& take) {
  const struct stat info = regular_file_status(file, path);
  const auto size = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0);
  std::size_t total = 0;
  while (true) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(errno, path);
    }
    if (got == 0) return;
    const auto piece = static_cast<std::size_t>(got);
    take(std::string_view(buffer.data(), piece));
    total += piece;
    // A short read that reaches the size the file had is its end: most files then need no second
    // read to learn it. (A size of 0 says nothing: files of the kernel's own report it.)
    if (size > 0 && total >= size && piece < buffer.size()) return;
  }
}

std::string read_file_bytes(const WorkspaceRoot& root, const std::string& path,
                            std::optional<std::size_t> max_bytes) {
  const UniqueFd file = open_file(root, path, O_RDONLY);
  const struct stat info = regular_file_status(file, path);
  // One byte more than the reported size leaves room for the read that finds the end: a 5-byte
  // file gets 6 bytes, is read in full, and the next read returns 0 without growing the buffer. It
  // also keeps the buffer from being empty when the size is 0, where doubling would have no
  // effect.
  const auto size = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0);
  if (max_bytes && size > *max_bytes) throw too_large(size, *max_bytes);
  // Straight into the string at the size the file has; a file that grows meanwhile grows it, up
  // to the limit.
  std::string content(size + 1, '\0');
  std::size_t filled = 0;
  while (true) {
    if (filled == content.size()) {
      // Stops a growing file before more memory is taken. With a limit of 10 and a full buffer of
      // 10, it grows to 20 once more, and the test after the loop rejects anything from 11 up.
      if (max_bytes && filled > *max_bytes) throw too_large(filled, *max_bytes);
      content.resize(content.size() * 2);
    }
    const ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(errno, path);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (max_bytes && filled > *max_bytes) throw too_large(filled, *max_bytes);
  content.resize(filled);
  return content;
}

std::vector<std::string> list_directory(const WorkspaceRoot& root, const std::string& path) {
  // O_DIRECTORY makes a path that is not a directory fail on opening, before any listing starts.
  return names_in(root.open(path, O_RDONLY | O_DIRECTORY), path);
}

void remove_file(const WorkspaceRoot& root, const std::string& path) {
  const WorkspaceRoot::Entry entry = root.locate(path, false);
  // Without AT_REMOVEDIR this refuses directories, and a link is removed itself while its target
  // stays.
  if (::unlinkat(entry.directory.get(), entry.name.c_str(), 0) != 0) throw FileSystemError(errno, path);
}

namespace {

// The directory `name` in `parent`, emptied and removed; never through a link.
void remove_tree_at(int parent, const std::string& name, const std::string& path) {
  // Opening relative to the parent's descriptor keeps the walk in the same tree even if an
  // ancestor is renamed meanwhile; `path` serves only for error messages. One descriptor stays
  // open per level of depth.
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw FileSystemError(errno, path);
  const UniqueFd directory(fd);
  // names_in returns a finished list, so deleting entries cannot disturb the listing. If a child's
  // status cannot be read, unlinkat is tried anyway and its error is the one reported.
  for (const std::string& child : names_in(directory, path)) {
    const std::string child_path = join(path, child);
    struct stat entry {};
    if (::fstatat(directory.get(), child.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(entry.st_mode)) {
      remove_tree_at(directory.get(), child, child_path);
    } else if (::unlinkat(directory.get(), child.c_str(), 0) != 0) {
      throw FileSystemError(errno, child_path);
    }
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) throw FileSystemError(errno, path);
}

}  // namespace

void remove_tree(const WorkspaceRoot& root, const std::string& path) {
  const WorkspaceRoot::Entry entry = root.locate(path, false);
  struct stat self {};
  if (::fstatat(entry.directory.get(), entry.name.c_str(), &self, AT_SYMLINK_NOFOLLOW) != 0)
    throw FileSystemError(errno, path);
  // Checked first to give a clear message; the O_NOFOLLOW open would refuse the link as well.
  if (S_ISLNK(self.st_mode))
    throw FileSystemError::described(ENOTDIR, "Cannot call rmtree on a symbolic link");
  remove_tree_at(entry.directory.get(), entry.name, path);
}

void copy_file_with_metadata(const WorkspaceRoot& root, const std::string& source,
                             const std::string& destination) {
  // Must come before the destination is opened: O_TRUNC would empty the source if both were the
  // same file.
  if (same_file(root, source, destination)) {
    throw FileSystemError::described(
        EINVAL, python_quote(source) + " and " + python_quote(destination) + " are the same file");
  }
  const UniqueFd in = open_file(root, source, O_RDONLY);
  const struct stat info = regular_file_status(in, source);
  UniqueFd out = open_file(root, destination, O_WRONLY | O_CREAT | O_TRUNC);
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
  // The status was taken before reading began, so the copy gets the access time the source had
  // before this copy read it.
  copy_metadata(info, out, destination);
  close_written(out, destination);
}

void copy_path(const WorkspaceRoot& root, const std::string& source, const std::string& destination,
               const DestinationCheck& check) {
  // A directory is copied onto the destination itself, merging into one that exists, whereas a
  // file goes inside an existing directory: "a/x.txt" copied to directory "b" becomes "b/x.txt".
  if (is_directory(root, source)) {
    refuse_copy_into_itself(source, destination, "copy");
    copy_tree(root, source, destination, check);
    return;
  }
  const std::string target =
      is_directory(root, destination) ? join(destination, base_name(source)) : destination;
  check(target);
  copy_file_with_metadata(root, source, target);
}

void move_path(const WorkspaceRoot& root, const std::string& source, const std::string& destination,
               const DestinationCheck& check) {
  std::string target = destination;
  if (is_directory(root, destination)) {
    // Moving a directory onto itself would otherwise aim at a place inside it, "d" to "d/d".
    // Renaming directly leaves the outcome to the system.
    if (same_file(root, source, destination)) {
      if (const int error = rename_entry(root, source, destination); error != 0)
        throw FileSystemError(error, source, destination);
      return;
    }
    target = join(destination, base_name(source));
    // renameat would silently replace an existing file, so a name already taken inside the
    // directory is refused first.
    if (status_of(root, target)) {
      throw FileSystemError::described(EEXIST,
                                       "Destination path " + python_quote(target) + " already exists");
    }
    check(target);
  }
  const int error = rename_entry(root, source, target);
  if (error == 0) return;
  // The number was saved by rename_entry, so this lookup cannot overwrite it. It looks at the link
  // itself, since that is what would be moved.
  const std::optional<struct stat> self = link_status_of(root, source);
  // renameat reports EINVAL when a directory would move into its own subtree; this call replaces
  // that with a clearer message. If it returns without throwing, the general error below applies.
  if (error == EINVAL && self && S_ISDIR(self->st_mode)) refuse_copy_into_itself(source, destination, "move");
  if (error != EXDEV || !self) throw FileSystemError(error, source, target);
  // Another file system: copy, then remove the original.
  if (S_ISLNK(self->st_mode)) {
    // In each branch a failed copy throws before the removal is reached, so the original stays in
    // place.
    copy_link(root, source, *self, target);
    remove_file(root, source);
  } else if (S_ISDIR(self->st_mode)) {
    copy_tree(root, source, target, check);
    remove_tree(root, source);
  } else {
    copy_file_with_metadata(root, source, target);
    remove_file(root, source);
  }
}

}  // namespace quorvel
