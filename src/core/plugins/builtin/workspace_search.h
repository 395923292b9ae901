#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

struct FileMatch {
  std::string path;      // normalised absolute path, bytes as the file system has them
  std::string relative;  // the same, relative to the workspace
};

// The regular files (links followed) that `pattern` matches in the workspace, in the order of a
// depth-first walk that takes entries as the file system lists them. Components are split at "/";
// "**" stands for any number of directory levels and does not enter linked directories; with
// `recursive` the pattern applies at every depth. Matches outside the workspace, by ".." or by
// links, are left out; each file comes once; unreadable directories are skipped.
// Throws an invalid-value ToolError for an invalid pattern: a root, "**" inside a component, a NUL,
// or an empty pattern when not `recursive`; and "搜索已中断" once the turn's cancellation is set.
std::vector<FileMatch> find_workspace_files(const std::filesystem::path& base_dir, const std::string& pattern,
                                            bool recursive);

// Where the walk found a file: the directory that lists it, open while `take` runs, and its name
// there. A file reached through a link has no such directory (-1): only its path names it.
struct FoundIn {
  int directory = -1;
  const char* name = nullptr;
};

// The files of find_workspace_files, in the same order, each handed to `take` as soon as the walk
// reaches it, with the directory it was found in; the walk ends early when `take` returns false.
// Throws as find_workspace_files does, and what `take` throws.
void walk_workspace_files(const std::filesystem::path& base_dir, const std::string& pattern, bool recursive,
                          const std::function<bool(const FileMatch& match, const FoundIn& found)>& take);

}  // namespace quorvel
