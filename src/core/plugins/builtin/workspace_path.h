#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/plugins/tool.h"

// The workspace directory and the confinement of paths to it. Paths are "/"-separated text here:
// the File Manager shows them to the model exactly as they are built.
namespace quorvel {

// The current working directory joined with "agent_workspace", with no further normalisation.
std::filesystem::path workspace_dir();

// The workspace the tools of a plugin work in. For the tool map it is created when missing, and the
// tools keep this path; the definitions only show it.
std::filesystem::path workspace_for(ToolsFor purpose);

// "." components and repeated separators go, ".." takes away the component before it (and
// nothing at the root). A trailing separator goes too.
std::string normalize_lexically(std::string_view path);

// An absolute path with its symbolic links followed along the part that exists; the part that does
// not exist is appended unchanged. A link loop ends the resolution, leaving the rest as it is.
std::string resolve_links(std::string_view absolute_path);

// Whether `path` is `root` or lies below it, comparing whole components.
bool is_within(std::string_view path, std::string_view root);

// The lexical path of `path` relative to `start` (both absolute and normalised), ".." included.
std::string relative_path(std::string_view path, std::string_view start);

// The workspace as it resolves now, for testing many paths against it.
class WorkspaceBoundary {
 public:
  explicit WorkspaceBoundary(const std::filesystem::path& base_dir);

  // Whether the normalised absolute path, with its links resolved, lies inside the workspace.
  bool contains(std::string_view normalised_path) const;

 private:
  std::string resolved_root_;
};

// `_safe_path`: the normalised target of a path argument (relative ones start at `base_dir`),
// links not resolved. Throws the confinement error, an invalid-value ToolError, when the target
// with its links resolved lies outside the workspace, and an invalid-value error for a NUL.
std::string safe_path(const std::filesystem::path& base_dir, const std::string& path);

}  // namespace quorvel
