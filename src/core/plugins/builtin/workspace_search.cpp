#include "core/plugins/builtin/workspace_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "core/plugins/builtin/file_system.h"
#include "core/plugins/builtin/glob_matcher.h"
#include "core/plugins/builtin/workspace_path.h"
#include "core/plugins/builtin/workspace_root.h"
#include "core/plugins/tool_error.h"
#include "core/util/cancellation.h"

namespace quorvel {

namespace {

struct Component {
  std::string text;
  bool any_depth = false;  // "**"
  bool wildcard = false;
  GlobMatcher matcher;

  bool up() const { return text == ".."; }
  bool literal() const { return !any_depth && !wildcard && !up(); }
  bool matches(const std::string& name) const { return wildcard ? matcher.matches(name) : name == text; }
};

Component any_depth() {
  return {"**", true, false, GlobMatcher("")};
}

std::vector<Component> parse_pattern(const std::string& pattern, bool recursive) {
  if (pattern.find('\0') != std::string::npos) throw ToolError::value("无效的搜索模式: 含有空字符 (NUL)");
  if (!pattern.empty() && pattern.front() == '/')
    throw ToolError::value("无效的搜索模式: 不支持绝对路径 " + pattern);
  if (pattern.empty() && !recursive) throw ToolError::value("无效的搜索模式: 模式为空");
  std::vector<Component> components;
  if (recursive) components.push_back(any_depth());
  std::size_t start = 0;
  while (start <= pattern.size()) {
    std::size_t end = pattern.find('/', start);
    if (end == std::string::npos) end = pattern.size();
    const std::string part = pattern.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "**") {
      // "**/**" matches what one "**" does; each extra one would multiply the walk.
      if (components.empty() || !components.back().any_depth) components.push_back(any_depth());
    } else if (part.find("**") != std::string::npos) {
      throw ToolError::value("无效的搜索模式: '**' 只能作为完整的路径组成部分: " + pattern);
    } else {
      components.push_back({part, false, GlobMatcher::has_wildcards(part), GlobMatcher(part)});
    }
  }
  return components;
}

// Indices of the components still to match at a directory, ascending.
using States = std::vector<std::size_t>;

struct Entry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ... of the entry itself
};

unsigned char type_of(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISREG(info.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

// The type of `name` in `directory` itself, links not followed; DT_UNKNOWN when it is gone.
unsigned char own_type(int directory, const std::string& name) {
  struct stat info {};
  if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return type_of(info);
}

std::vector<Entry> list_entries(int directory) {
  std::vector<Entry> entries;
  const int own = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return entries;
  const std::unique_ptr<DIR, int (*)(DIR*)> handle(::fdopendir(own), &::closedir);
  if (!handle) {
    ::close(own);
    return entries;
  }
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), entry->d_type});
    if (entries.back().type == DT_UNKNOWN) entries.back().type = own_type(directory, entries.back().name);
  }
  return entries;
}

std::string lexical_parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string child_of(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Walks the workspace for one pattern, once: every directory is visited at most once per way it
// can be named, carrying the set of pattern components it may still match (as an automaton does),
// so the time grows with the tree, not with the number of "**" or the depth. Directories are
// opened from their parent's descriptor without following links, or, where a link or ".." leads,
// through the workspace's confined lookup; nothing outside the workspace is listed or reported.
class Walker {
 public:
  using Take = std::function<bool(const FileMatch& match, const FoundIn& found)>;

  Walker(const std::filesystem::path& base_dir, std::vector<Component> components, const Take& take)
      : base_(normalize_lexically(base_dir.native())),
        components_(std::move(components)),
        root_(base_),
        may_repeat_(
            std::any_of(components_.begin(), components_.end(), [](const Component& c) { return c.up(); })),
        cancellation_(current_cancellation()),
        take_(take) {}

  void run() {
    const bool can_match =
        std::any_of(components_.begin(), components_.end(), [](const Component& c) { return !c.any_depth; });
    if (can_match) pending_.push_back({nullptr, {}, base_, closure({0})});
    while (!pending_.empty() && !stopped_) {
      stop_if_cancelled();
      Frame frame = std::move(pending_.back());
      pending_.pop_back();
      visit(frame);
    }
  }

 private:
  struct Frame {
    std::shared_ptr<const UniqueFd> parent;  // set: opened from it by `name`, links not followed
    std::string name;
    std::string path;  // lexical, absolute
    States states;
  };

  void stop_if_cancelled() const {
    if (cancellation_.cancelled()) throw ToolError::value("搜索已中断");
  }

  // States reached without consuming a level: "**" also matches no level at all. The state past
  // the last component (a directory matching the whole pattern) is dropped: only files count.
  States closure(const States& states) const {
    std::vector<bool> active(components_.size() + 1, false);
    for (const std::size_t state : states) active[state] = true;
    States out;
    for (std::size_t i = 0; i < components_.size(); ++i) {
      if (!active[i]) continue;
      out.push_back(i);
      if (components_[i].any_depth) active[i + 1] = true;
    }
    return out;
  }

  std::shared_ptr<const UniqueFd> open(const Frame& frame) const {
    if (frame.parent) {
      const int fd =
          ::openat(frame.parent->get(), frame.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      return fd < 0 ? nullptr : std::make_shared<const UniqueFd>(fd);
    }
    try {
      return std::make_shared<const UniqueFd>(root_.open(frame.path, O_RDONLY | O_DIRECTORY));
    } catch (const FileSystemError&) {
      return nullptr;  // an unreadable directory is passed over
    } catch (const OutsideWorkspace&) {
      return nullptr;
    }
  }

  void visit(Frame& frame) {
    if (!is_within(frame.path, base_)) {
      visit_outside(frame);
      return;
    }
    const std::shared_ptr<const UniqueFd> directory = open(frame);
    frame.parent.reset();  // the parent's descriptor closes once its last child is open
    if (!directory) return;
    for (const std::size_t state : frame.states) {
      if (components_[state].up()) go_up(frame.path, state + 1);
    }
    const bool needs_listing = std::any_of(frame.states.begin(), frame.states.end(), [&](std::size_t state) {
      return components_[state].any_depth || components_[state].wildcard;
    });
    std::vector<Entry> entries;
    if (needs_listing) {
      entries = list_entries(directory->get());
    } else {
      // Only names to look up: no listing needed.
      for (const std::size_t state : frame.states) {
        const Component& component = components_[state];
        if (!component.literal()) continue;
        const unsigned char type = own_type(directory->get(), component.text);
        const bool listed = std::any_of(entries.begin(), entries.end(),
                                        [&](const Entry& e) { return e.name == component.text; });
        if (type != DT_UNKNOWN && !listed) entries.push_back({component.text, type});
      }
    }
    // Children go on the stack in reverse, so they are visited in listing order.
    std::vector<Frame> children;
    for (std::size_t i = 0; i < entries.size() && !stopped_; ++i) {
      if (i % 1024 == 1023) stop_if_cancelled();
      consider(frame, directory, entries[i], children);
    }
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      pending_.push_back(std::move(*child));
  }

  void consider(const Frame& frame, const std::shared_ptr<const UniqueFd>& directory, const Entry& entry,
                std::vector<Frame>& children) {
    States next;
    bool matches_whole = false;
    for (const std::size_t state : frame.states) {
      const Component& component = components_[state];
      if (component.any_depth) {
        // "**" goes down real directories only, never through a link.
        if (entry.type == DT_DIR) next.push_back(state);
      } else if (!component.up() && component.matches(entry.name)) {
        if (state + 1 == components_.size()) {
          matches_whole = true;
        } else {
          next.push_back(state + 1);
        }
      }
    }
    const std::string path = child_of(frame.path, entry.name);
    if (matches_whole) {
      if (entry.type == DT_REG) {
        add(path, {directory->get(), entry.name.c_str()});
      } else if (entry.type == DT_LNK) {
        add_if_regular_inside(path);
      }
    }
    if (next.empty()) return;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    if (entry.type == DT_DIR) {
      children.push_back({directory, entry.name, path, closure(next)});
    } else if (entry.type == DT_LNK) {
      children.push_back({nullptr, {}, path, closure(next)});
    }
  }

  // Outside the workspace nothing is listed; only literal names may lead back in.
  void visit_outside(const Frame& frame) {
    for (const std::size_t state : frame.states) {
      const Component& component = components_[state];
      if (component.up()) go_up(frame.path, state + 1);
      if (!component.literal()) continue;
      const std::string path = child_of(frame.path, component.text);
      if (state + 1 == components_.size()) {
        add_if_regular_inside(path);
      } else {
        pending_.push_back({nullptr, {}, path, closure({state + 1})});
      }
    }
  }

  void go_up(const std::string& path, std::size_t state) {
    const std::string parent = lexical_parent(path);
    if (!visited_up_.insert(parent + '\0' + std::to_string(state)).second) return;
    pending_.push_back({nullptr, {}, parent, closure({state})});
  }

  void add_if_regular_inside(const std::string& path) {
    try {
      const UniqueFd file = root_.open(path, O_PATH);
      struct stat info {};
      if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) add(path, {});
    } catch (const FileSystemError&) {
      // a broken link
    } catch (const OutsideWorkspace&) {
      // a link out of the workspace
    }
  }

  void add(const std::string& path, const FoundIn& found) {
    if (may_repeat_ && !seen_.insert(path).second) return;
    std::string relative = is_within(path, base_) && path.size() > base_.size()
                               ? path.substr(base_.size() + 1)
                               : relative_path(path, base_);
    if (!stopped_) stopped_ = !take_({path, std::move(relative)}, found);
  }

  std::string base_;
  std::vector<Component> components_;
  WorkspaceRoot root_;
  bool may_repeat_;  // only ".." can name a path twice
  CancellationToken cancellation_;
  std::vector<Frame> pending_;
  std::unordered_set<std::string> visited_up_;
  std::unordered_set<std::string> seen_;
  Take take_;
  bool stopped_ = false;
};

}  // namespace

std::vector<FileMatch> find_workspace_files(const std::filesystem::path& base_dir, const std::string& pattern,
                                            bool recursive) {
  std::vector<FileMatch> matches;
  walk_workspace_files(base_dir, pattern, recursive, [&](const FileMatch& match, const FoundIn& /*found*/) {
    matches.push_back(match);
    return true;
  });
  return matches;
}

void walk_workspace_files(const std::filesystem::path& base_dir, const std::string& pattern, bool recursive,
                          const std::function<bool(const FileMatch& match, const FoundIn& found)>& take) {
  Walker(base_dir, parse_pattern(pattern, recursive), take).run();
}

}  // namespace quorvel
