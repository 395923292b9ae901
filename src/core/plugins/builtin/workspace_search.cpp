#include "plugins/builtin/workspace_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <unordered_set>

#include "plugins/builtin/glob_matcher.h"
#include "plugins/builtin/workspace_path.h"
#include "plugins/tool_error.h"

namespace quorvel {

namespace {

struct Component {
  std::string text;
  bool any_depth = false;  // "**"
  bool wildcard = false;
  GlobMatcher matcher;
};

std::vector<Component> parse_pattern(const std::string& pattern, bool recursive) {
  if (pattern.find('\0') != std::string::npos) throw ToolError::value("无效的搜索模式: 含有空字符 (NUL)");
  if (!pattern.empty() && pattern.front() == '/')
    throw ToolError::value("无效的搜索模式: 不支持绝对路径 " + pattern);
  if (pattern.empty() && !recursive) throw ToolError::value("无效的搜索模式: 模式为空");
  std::vector<Component> components;
  if (recursive) components.push_back({"**", true, false, GlobMatcher("")});
  std::size_t start = 0;
  while (start <= pattern.size()) {
    std::size_t end = pattern.find('/', start);
    if (end == std::string::npos) end = pattern.size();
    const std::string part = pattern.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "**") {
      components.push_back({part, true, false, GlobMatcher("")});
    } else if (part.find("**") != std::string::npos) {
      throw ToolError::value("无效的搜索模式: '**' 只能作为完整的路径组成部分: " + pattern);
    } else {
      components.push_back({part, false, GlobMatcher::has_wildcards(part), GlobMatcher(part)});
    }
  }
  return components;
}

struct Entry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ... or DT_UNKNOWN
};

std::vector<Entry> list_entries(const std::string& directory) {
  std::vector<Entry> entries;
  const std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(directory.c_str()), &::closedir);
  if (!handle) return entries;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
  }
  return entries;
}

unsigned char type_of(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISREG(info.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

// The type of the entry itself, asking the file system only when the listing did not say.
unsigned char own_type(const std::string& path, unsigned char listed) {
  if (listed != DT_UNKNOWN) return listed;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return DT_UNKNOWN;
  return type_of(info);
}

bool is_directory_following_links(const std::string& path, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_LNK && type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_following_links(const std::string& path, unsigned char type) {
  if (type == DT_REG) return true;
  if (type != DT_LNK && type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Walks the workspace for one pattern. A path is "tainted" once it went through a link or a ".."
// component: only such paths can lead out of the workspace, so only they pay for the resolution.
class Walker {
 public:
  Walker(const std::filesystem::path& base_dir, std::vector<Component> components)
      : base_(normalize_lexically(base_dir.native())),
        components_(std::move(components)),
        boundary_(base_dir),
        may_repeat_(reaches_a_path_twice(components_)) {}

  std::vector<FileMatch> run() {
    select(base_, 0, false, nullptr);
    return std::move(matches_);
  }

 private:
  void select(const std::string& directory, std::size_t index, bool tainted,
              const std::vector<Entry>* listing) {
    if (index == components_.size()) return;  // a directory, never a file
    const Component& component = components_[index];
    const bool last = index + 1 == components_.size();
    if (component.any_depth) {
      descend(directory, index + 1, tainted, listing);
      return;
    }
    if (!component.wildcard) {
      const std::string child = directory + "/" + component.text;
      struct stat info {};
      if (::lstat(child.c_str(), &info) != 0) return;
      const unsigned char type = type_of(info);
      const bool child_tainted = tainted || type == DT_LNK || component.text == "..";
      if (last) {
        emit(child, type, child_tainted);
      } else if (is_directory_following_links(child, type)) {
        select(child, index + 1, child_tainted, nullptr);
      }
      return;
    }
    std::vector<Entry> own_listing;
    if (listing == nullptr) {
      own_listing = list_entries(directory);
      listing = &own_listing;
    }
    for (const Entry& entry : *listing) {
      if (!component.matcher.matches(entry.name)) continue;
      const std::string child = directory + "/" + entry.name;
      const unsigned char type = own_type(child, entry.type);
      const bool child_tainted = tainted || type == DT_LNK;
      if (last) {
        emit(child, type, child_tainted);
      } else if (is_directory_following_links(child, type)) {
        select(child, index + 1, child_tainted, nullptr);
      }
    }
  }

  // "**": this directory, then each real subdirectory, depth first.
  void descend(const std::string& directory, std::size_t next, bool tainted,
               const std::vector<Entry>* listing) {
    std::vector<Entry> own_listing;
    if (listing == nullptr) {
      own_listing = list_entries(directory);
      listing = &own_listing;
    }
    select(directory, next, tainted, listing);
    for (const Entry& entry : *listing) {
      const std::string child = directory + "/" + entry.name;
      if (own_type(child, entry.type) == DT_DIR) descend(child, next, tainted, nullptr);
    }
  }

  void emit(const std::string& path, unsigned char type, bool tainted) {
    if (!is_regular_following_links(path, type)) return;
    std::string normalised = tainted ? normalize_lexically(path) : path;
    if (tainted && !boundary_.contains(normalised)) return;
    if ((tainted || may_repeat_) && !seen_.insert(normalised).second) return;
    std::string relative = is_within(normalised, base_) && normalised.size() > base_.size()
                               ? normalised.substr(base_.size() + 1)
                               : relative_path(normalised, base_);
    matches_.push_back({std::move(normalised), std::move(relative)});
  }

  std::string base_;
  std::vector<Component> components_;
  WorkspaceBoundary boundary_;
  // Without ".." and with one "**" at most, every route of the walk ends at a path of its own.
  static bool reaches_a_path_twice(const std::vector<Component>& components) {
    int any_depth = 0;
    for (const Component& component : components) {
      if (component.text == "..") return true;
      any_depth += component.any_depth ? 1 : 0;
    }
    return any_depth > 1;
  }

  bool may_repeat_;
  std::unordered_set<std::string> seen_;
  std::vector<FileMatch> matches_;
};

}  // namespace

std::vector<FileMatch> find_workspace_files(const std::filesystem::path& base_dir, const std::string& pattern,
                                            bool recursive) {
  return Walker(base_dir, parse_pattern(pattern, recursive)).run();
}

}  // namespace quorvel
