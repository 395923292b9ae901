#include "core/plugins/builtin/workspace_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/plugins/builtin/file_system.h"
#include "core/plugins/builtin/workspace_path.h"

namespace quorvel {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinkExpansions = 40;

std::deque<std::string> split_components(std::string_view path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string read_link_at(int directory, const std::string& name, const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlinkat(directory, name.c_str(), target.data(), target.size());
    if (length < 0) throw FileSystemError(errno, path);
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

UniqueFd open_directory_by_name(const std::string& directory, const std::string& path) {
  const int fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError(errno, path);
  return UniqueFd(fd);
}

// openat2 beneath `root`; -1 with errno set on failure (ENOSYS where the kernel lacks it).
int open_beneath(int root, const std::string& relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;  // openat2 refuses a mode it would not use
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* name = relative.empty() ? "." : relative.c_str();
  return static_cast<int>(::syscall(SYS_openat2, root, name, &how, sizeof how));
}

// Failures of openat2 that the walk may still turn into a success: a link to an absolute path
// inside the workspace, a ".." that comes back in, a path too long for one call, a race with a
// rename, or a kernel without the call.
// (Some sandboxes answer a system call they do not know with EPERM.)
bool walk_may_decide(int error) {
  return error == EXDEV || error == ENOSYS || error == ENAMETOOLONG || error == EAGAIN || error == EPERM;
}

}  // namespace

OutsideWorkspace::OutsideWorkspace(const std::string& path)
    : std::runtime_error("路径超出工作区范围: " + path), path_(path) {}

// One lookup: the directory reached so far (its ancestors kept for ".."), the names still to go,
// and the links it may still follow.
class WorkspaceRoot::Walk {
 public:
  Walk(const WorkspaceRoot& root, const std::string& path) : root_(root), path_(path) {}

  Entry run(bool follow_last) {
    const std::string relative = root_.relative(path_);
    pending_ = split_components(relative);
    if (pending_.empty() && !follow_last) return workspace_as_entry();
    restart_at_root();
    // A path that leaves lexically and comes back (through a link beside the workspace) is
    // resolved by name up to where it re-enters, as the confinement check did.
    if (!pending_.empty() && pending_.front() == "..")
      reenter("/", split_components(normalize_lexically(path_)));
    while (!pending_.empty()) {
      const std::string name = std::move(pending_.front());
      pending_.pop_front();
      const bool last = pending_.empty();
      if (name == ".") continue;
      if (name == "..") {
        go_up();
        continue;
      }
      struct stat info {};
      if (::fstatat(current_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (last && errno == ENOENT) return {std::move(current_), name};
        throw FileSystemError(errno, path_);
      }
      if (S_ISLNK(info.st_mode) && (!last || follow_last)) {
        follow(name);
        continue;
      }
      if (last) return {std::move(current_), name};
      if (!S_ISDIR(info.st_mode)) throw FileSystemError(ENOTDIR, path_);
      descend(name);
    }
    return {std::move(current_), ""};
  }

 private:
  Entry workspace_as_entry() const {
    return {open_directory_by_name(parent_path(root_.base_), path_), base_name(root_.base_)};
  }

  void restart_at_root() {
    current_ = root_.open_root(path_);
    ancestors_.clear();
  }

  void spend_a_link() {
    if (--links_left_ < 0) throw FileSystemError(ELOOP, path_);
  }

  void go_up() {
    if (!ancestors_.empty()) {
      current_ = std::move(ancestors_.back());
      ancestors_.pop_back();
      return;
    }
    // Above the workspace: only a way back in by name may continue.
    std::deque<std::string> rest = std::move(pending_);
    reenter(parent_path(root_.resolved_base_), std::move(rest));
  }

  void follow(const std::string& name) {
    spend_a_link();
    const std::string target = read_link_at(current_.get(), name, path_);
    std::deque<std::string> rest = split_components(target);
    for (std::string& part : pending_) rest.push_back(std::move(part));
    if (!target.empty() && target.front() == '/') {
      reenter("/", std::move(rest));
      return;
    }
    pending_ = std::move(rest);
  }

  void descend(const std::string& name) {
    const int fd = ::openat(current_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ELOOP && errno != ENOTDIR) throw FileSystemError(errno, path_);
      // It turned into a link since it was looked at: look again.
      spend_a_link();
      pending_.push_front(name);
      return;
    }
    ancestors_.push_back(std::move(current_));
    current_ = UniqueFd(fd);
  }

  // Resolves `prefix` and the directory part of `rest` by name, outside the workspace, and goes on
  // from the workspace's descriptor when that lands inside it. Nothing outside is opened.
  void reenter(const std::string& prefix, std::deque<std::string> rest) {
    spend_a_link();
    std::string last;
    if (!rest.empty() && rest.back() != "." && rest.back() != "..") {
      last = std::move(rest.back());
      rest.pop_back();
    }
    std::string directory = prefix;
    for (const std::string& part : rest) directory += (directory.ends_with('/') ? "" : "/") + part;
    const std::string resolved = resolve_links(directory);
    if (!is_within(resolved, root_.resolved_base_)) throw OutsideWorkspace(path_);
    pending_ = split_components(std::string_view(resolved).substr(root_.resolved_base_.size()));
    if (!last.empty()) pending_.push_back(std::move(last));
    restart_at_root();
  }

  const WorkspaceRoot& root_;
  const std::string& path_;
  std::deque<std::string> pending_;
  UniqueFd current_;
  std::vector<UniqueFd> ancestors_;
  int links_left_ = kMaxLinkExpansions;
};

WorkspaceRoot::WorkspaceRoot(const std::string& base_dir, LinkLookup lookup)
    : base_(normalize_lexically(base_dir)), resolved_base_(resolve_links(base_)), lookup_(lookup) {}

std::string WorkspaceRoot::relative(const std::string& path) const {
  const std::string normalised = normalize_lexically(path);
  if (normalised == base_) return {};
  if (is_within(normalised, base_)) return normalised.substr(base_ == "/" ? 1 : base_.size() + 1);
  return relative_path(normalised, base_);
}

UniqueFd WorkspaceRoot::open_root(const std::string& path) const {
  return open_directory_by_name(base_, path);
}

void WorkspaceRoot::make_root() const {
  make_directories_by_name(base_);
}

WorkspaceRoot::Entry WorkspaceRoot::locate(const std::string& path, bool follow_last) const {
  return Walk(*this, path).run(follow_last);
}

void WorkspaceRoot::keep_open() {
  try {
    kept_root_ = open_root(base_);
  } catch (const std::exception&) {
    kept_root_ = UniqueFd();
  }
}

UniqueFd WorkspaceRoot::open(const std::string& path, int flags, mode_t mode) const {
  if (lookup_ == LinkLookup::kKernelFirst) {
    const UniqueFd looked_up = kept_root_.get() >= 0 ? UniqueFd() : open_root(path);
    const int root = kept_root_.get() >= 0 ? kept_root_.get() : looked_up.get();
    const int fd = open_beneath(root, relative(path), flags, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (!walk_may_decide(errno)) throw FileSystemError(errno, path);
  }
  // The walk leaves the final name unfollowed only when it is no link; one that became a link
  // since is refused by O_NOFOLLOW and looked up again.
  for (int attempt = 0; attempt < kMaxLinkExpansions; ++attempt) {
    const Entry entry = locate(path, true);
    const char* name = entry.name.empty() ? "." : entry.name.c_str();
    const int fd = ::openat(entry.directory.get(), name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != ELOOP) throw FileSystemError(errno, path);
  }
  throw FileSystemError(ELOOP, path);
}

std::optional<struct stat> WorkspaceRoot::status(const std::string& path, bool follow_last) const {
  struct stat info {};
  try {
    if (follow_last) {
      const UniqueFd file = open(path, O_PATH);
      if (::fstat(file.get(), &info) != 0) return std::nullopt;
      return info;
    }
    const Entry entry = locate(path, false);
    if (::fstatat(entry.directory.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return std::nullopt;
    return info;
  } catch (const FileSystemError&) {
    return std::nullopt;
  }
}

}  // namespace quorvel
