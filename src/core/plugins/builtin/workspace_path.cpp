/*
 * Confines path arguments to a workspace directory. A path is first made absolute and normalised
 * as text, then its symbolic links are followed, and the result is compared by whole components
 * with the workspace root resolved the same way. The caller gets back the normalised text, not the
 * resolved path, so links stay visible in it. Text helpers split and join components; only the
 * link resolution and the workspace directory functions consult the file system.
 */
#include "core/plugins/builtin/workspace_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <vector>

#include "core/plugins/tool_error.h"

namespace quorvel {

namespace {

constexpr const char* kWorkspaceName = "agent_workspace";
// The kernel gives up after as many links in one lookup; a path needing more cannot be opened.
constexpr int kMaxLinkExpansions = 40;

// Empty components vanish, so "/a//b/" gives "a" and "b". The views point into `path`, which must
// outlive them.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// readlink cuts a long target silently, so a result that fills the buffer may be incomplete and is
// read again with twice the room: a 256-byte target needs the 512-byte pass.
std::optional<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Follows links one component at a time with lstat and readlink, the way the kernel would, but
// without failing on components that do not exist.
class LinkResolver {
 public:
  struct Outcome {
    std::string path;
    bool complete = true;  // false: a loop or too many links stopped the resolution
  };

  // `path` is the already resolved directory and `rest` the text still to walk. A link's target is
  // walked by a recursive call from the directory holding the link; an absolute target restarts at
  // "/".
  Outcome resolve(std::string path, std::string_view rest) {
    if (!rest.empty() && rest.front() == '/') path = "/";
    const std::vector<std::string_view> names = split_components(rest);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string_view name = names[i];
      if (name == ".") continue;
      if (name == "..") {
        // `path` has no links left here, so ".." leads to the parent of a link's target: with /w/l
        // pointing to /x/y, "/w/l/.." becomes /x.
        path = path.empty() ? ".." : parent_of(path);
        continue;
      }
      const std::string candidate = join(path, name);
      struct stat info {};
      // A failed lstat also lands here, which is how missing components are kept as written.
      if (::lstat(candidate.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        path = candidate;
        continue;
      }
      const auto seen = resolved_.find(candidate);
      if (seen != resolved_.end() && seen->second) {
        path = *seen->second;
        continue;
      }
      const std::optional<std::string> target = read_link(candidate);
      // An entry without a value means this link is still being expanded further up the call
      // chain, so meeting it again is a loop: a -> b -> a stops at the second a. Finished links
      // are reused above and do not count towards the limit.
      if (seen != resolved_.end() || !target || ++expansions_ > kMaxLinkExpansions) {
        return {append_rest(candidate, names, i + 1), false};
      }
      resolved_[candidate] = std::nullopt;
      Outcome inner = resolve(path, *target);
      if (!inner.complete) return {append_rest(inner.path, names, i + 1), false};
      resolved_[candidate] = inner.path;
      path = std::move(inner.path);
    }
    return {path, true};
  }

 private:
  static std::string append_rest(std::string path, const std::vector<std::string_view>& names,
                                 std::size_t from) {
    for (std::size_t i = from; i < names.size(); ++i) path = join(path, names[i]);
    return path;
  }

  // Link path to its final path; empty while that link is being followed.
  std::map<std::string, std::optional<std::string>> resolved_;
  int expansions_ = 0;
};

}  // namespace

std::filesystem::path workspace_dir() {
  return std::filesystem::current_path() / kWorkspaceName;
}

std::filesystem::path workspace_for(ToolsFor purpose) {
  std::filesystem::path workspace = workspace_dir();
  if (purpose == ToolsFor::kMap) std::filesystem::create_directories(workspace);
  return workspace;
}

std::string normalize_lexically(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  for (const std::string_view part : split_components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A relative path keeps the ".." it cannot cancel: "a/../../b" drops "a", keeps the second
      // ".." and gives "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += "/";
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string resolve_links(std::string_view absolute_path) {
  LinkResolver resolver;
  // Normalised again because a resolution that stopped early appends the remaining names
  // untouched, "." and ".." included.
  return normalize_lexically(resolver.resolve("/", absolute_path).path);
}

bool is_within(std::string_view path, std::string_view root) {
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.size() < root.size() || path.substr(0, root.size()) != root) return false;
  // The character after the root must be a separator, or /a/ws2 would count as inside /a/ws. The
  // root "/" already ends in one, hence its separate case.
  return path.size() == root.size() || path[root.size()] == '/';
}

std::string relative_path(std::string_view path, std::string_view start) {
  const std::vector<std::string_view> to = split_components(path);
  const std::vector<std::string_view> from = split_components(start);
  std::size_t common = 0;
  while (common < to.size() && common < from.size() && to[common] == from[common]) ++common;
  std::string out;
  // One ".." for each component of `start` past the shared prefix: /a/b/c seen from /a/d gives
  // "../b/c".
  for (std::size_t i = common; i < from.size(); ++i) out = join(out, "..");
  for (std::size_t i = common; i < to.size(); ++i) out = join(out, to[i]);
  return out.empty() ? "." : out;
}

// The root is resolved once, here; later link changes along it are not noticed by this object.
// `base_dir` must be absolute, since resolution starts at "/".
WorkspaceBoundary::WorkspaceBoundary(const std::filesystem::path& base_dir)
    : resolved_root_(resolve_links(normalize_lexically(base_dir.native()))) {}

bool WorkspaceBoundary::contains(std::string_view normalised_path) const {
  return is_within(resolve_links(normalised_path), resolved_root_);
}

std::string safe_path(const std::filesystem::path& base_dir, const std::string& path) {
  // Checked first because lstat and readlink take C strings, which would end at the NUL and
  // examine a shorter path.
  if (path.find('\0') != std::string::npos) throw ToolError::value("路径中含有空字符 (NUL)");
  const std::string joined = !path.empty() && path.front() == '/' ? path : base_dir.native() + "/" + path;
  const std::string target = normalize_lexically(joined);
  if (!WorkspaceBoundary(base_dir).contains(target)) throw ToolError::value("路径超出工作区范围: " + path);
  return target;
}

}  // namespace quorvel
