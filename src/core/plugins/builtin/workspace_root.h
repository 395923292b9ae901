#pragma once

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "core/platform/unique_fd.h"

// Lookups that stay inside the workspace however its links change meanwhile. A path is checked
// once by name (safe_path), but a link flipped between that check and the open would lead out, so
// every file operation goes from a descriptor of the workspace instead: the kernel's
// openat2(RESOLVE_BENEATH) where it can, otherwise a walk one component at a time that never lets
// the kernel follow a link.
namespace quorvel {

// A lookup would have left the workspace; carries the path as the tool gave it to the lookup.
class OutsideWorkspace : public std::runtime_error {
 public:
  explicit OutsideWorkspace(const std::string& path);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

enum class LinkLookup {
  kKernelFirst,  // openat2 beneath the workspace; the walk where that cannot decide
  kWalkOnly,     // the walk for everything, as on kernels without openat2
};

class WorkspaceRoot {
 public:
  explicit WorkspaceRoot(const std::string& base_dir, LinkLookup lookup = LinkLookup::kKernelFirst);

  // The entry that `path` names, as its opened directory and its own name, with the links of the
  // directory part followed inside the workspace. With `follow_last` a final link is followed too;
  // an empty name then means the directory itself is the entry. Without it, the workspace itself
  // comes as its parent and its name. Throws FileSystemError when a directory on the way is
  // missing, OutsideWorkspace when a link or ".." leads out.
  struct Entry {
    UniqueFd directory;
    std::string name;
  };
  Entry locate(const std::string& path, bool follow_last) const;

  // open(2) of `path` with every link followed, beneath the workspace. Throws as `locate` does,
  // and FileSystemError for a failing open.
  UniqueFd open(const std::string& path, int flags, mode_t mode = 0) const;

  // Status of `path`, the final link followed or not; nothing when it does not exist. Throws
  // OutsideWorkspace when it would be looked at outside.
  std::optional<struct stat> status(const std::string& path, bool follow_last) const;

  // Keeps the workspace directory open for this object's life, so that a run of opens (a search
  // through many files) does not look it up by name for each one. Nothing changes when it cannot
  // be opened now: each open then looks it up, and fails, as before.
  void keep_open();

  // Directories on the way to a path need creating; the workspace itself is made by name.
  void make_root() const;

  const std::string& base() const { return base_; }

 private:
  class Walk;

  std::string relative(const std::string& path) const;
  UniqueFd open_root(const std::string& path) const;

  std::string base_;           // lexically normalised
  std::string resolved_base_;  // with its links resolved
  LinkLookup lookup_;
  UniqueFd kept_root_;  // set by keep_open
};

}  // namespace quorvel
