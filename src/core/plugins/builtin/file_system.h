#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/plugins/builtin/workspace_root.h"

// The file operations behind the File Manager's tools. Failures throw FileSystemError, worded the
// way Python reports them, since that is what the model knows: "[Errno 2] No such file or
// directory: '/w/a.txt'". Paths are absolute targets inside the workspace (safe_path's); every
// operation reaches them through the workspace's descriptor, so a link changed after the check
// cannot lead it out (OutsideWorkspace is thrown instead).
namespace quorvel {

class FileSystemError : public std::system_error {
 public:
  FileSystemError(int error, std::string_view path);
  FileSystemError(int error, std::string_view path, std::string_view other_path);
  // A failure that is not a single system call's: the message stands as given.
  static FileSystemError described(int error, std::string message);

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  FileSystemError(int error, std::string message, bool);
  std::string message_;
};

// Called with every path a copy or move is about to write; throws to refuse it.
using DestinationCheck = std::function<void(const std::string& path)>;

// Status with links followed; nothing when the path cannot be looked at.
std::optional<struct stat> status_of(const WorkspaceRoot& root, const std::string& path);
// The same, throwing the system's error when there is no status.
struct stat existing_status_of(const WorkspaceRoot& root, const std::string& path);
// Status of the path itself, links not followed.
std::optional<struct stat> link_status_of(const WorkspaceRoot& root, const std::string& path);
bool is_directory(const WorkspaceRoot& root, const std::string& path);

std::string base_name(const std::string& path);
std::string parent_path(const std::string& path);

// Creates the directory and any missing parents; an existing directory is fine.
void make_directories(const WorkspaceRoot& root, const std::string& path);
void make_parent_directories(const WorkspaceRoot& root, const std::string& path);
// The same by name, for a directory outside any workspace (the workspace itself, say).
void make_directories_by_name(const std::string& path);

// Replaces the file with `bytes` (or appends them), creating it if needed.
void write_file_bytes(const WorkspaceRoot& root, const std::string& path, std::string_view bytes,
                      bool append);
// A regular file's bytes handed to `take` in pieces read into `buffer` (the caller's, so a run of
// files reuses one), so that a file of any size is read in bounded memory.
void read_file_in_chunks(const WorkspaceRoot& root, const std::string& path, std::span<char> buffer,
                         const std::function<void(std::string_view piece)>& take);
// The same for a file opened already; `path` names it in errors.
void read_file_in_chunks(const UniqueFd& file, const std::string& path, std::span<char> buffer,
                         const std::function<void(std::string_view piece)>& take);
// A regular file's bytes. A file larger than `max_bytes` is refused unread.
std::string read_file_bytes(const WorkspaceRoot& root, const std::string& path,
                            std::optional<std::size_t> max_bytes = std::nullopt);

// The names in a directory, in the order the file system lists them.
std::vector<std::string> list_directory(const WorkspaceRoot& root, const std::string& path);

void remove_file(const WorkspaceRoot& root, const std::string& path);
// Removes a directory with everything in it; links inside go themselves, their targets stay.
// A path that is itself a link is refused.
void remove_tree(const WorkspaceRoot& root, const std::string& path);

// A file with its data, modification time and permission bits; the target replaced if present.
void copy_file_with_metadata(const WorkspaceRoot& root, const std::string& source,
                             const std::string& destination);
// A file, or a directory with all it holds (links copied as links), merged into an existing one.
// A file goes into `destination` under its own name when that is a directory.
void copy_path(const WorkspaceRoot& root, const std::string& source, const std::string& destination,
               const DestinationCheck& check);
// Renames; into `destination` under the source's own name when that is a directory; across file
// systems by copy and removal.
void move_path(const WorkspaceRoot& root, const std::string& source, const std::string& destination,
               const DestinationCheck& check);

}  // namespace quorvel
