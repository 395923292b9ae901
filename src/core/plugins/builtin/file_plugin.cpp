#include "core/plugins/builtin/file_plugin.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <type_traits>

#include "core/plugins/builtin/file_system.h"
#include "core/plugins/builtin/text_encoding.h"
#include "core/plugins/builtin/text_lines.h"
#include "core/plugins/builtin/workspace_path.h"
#include "core/plugins/builtin/workspace_search.h"
#include "core/plugins/tool_error.h"
#include "core/util/ascii.h"
#include "core/util/cancellation.h"
#include "core/util/local_time.h"
#include "core/util/unicode_strip.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

// The HTML page a bare fragment is wrapped in; {title} twice, then the content.
constexpr const char* kPageHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head>\n"
    "    <meta charset=\"UTF-8\">\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
    "    <title>";
// Continues directly after the title, so it opens by closing that element and ends inside the
// heading, where the title is inserted again.
constexpr const char* kPageStyle =
    "</title>\n"
    "    <style>\n"
    "        body {\n"
    "            font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, \"Helvetica Neue\", "
    "Arial, "
    "sans-serif;\n"
    "            line-height: 1.6;\n"
    "            max-width: 1200px;\n"
    "            margin: 0 auto;\n"
    "            padding: 20px;\n"
    "            background-color: #f5f5f5;\n"
    "        }\n"
    "        .content {\n"
    "            background: white;\n"
    "            padding: 30px;\n"
    "            border-radius: 8px;\n"
    "            box-shadow: 0 2px 4px rgba(0,0,0,0.1);\n"
    "        }\n"
    "        pre {\n"
    "            background: #f4f4f4;\n"
    "            padding: 15px;\n"
    "            border-radius: 4px;\n"
    "            overflow-x: auto;\n"
    "        }\n"
    "    </style>\n"
    "</head>\n"
    "<body>\n"
    "    <div class=\"content\">\n"
    "        <h1>";
constexpr const char* kPageBeforeContent = "</h1>\n        ";
constexpr const char* kPageTail =
    "\n"
    "    </div>\n"
    "</body>\n"
    "</html>";

std::string html_page(const std::string& title, std::string_view content) {
  return kPageHead + title + kPageStyle + title + kPageBeforeContent + std::string(content) + kPageTail;
}

// What the model reads must be valid UTF-8; names on disk need not be.
std::string shown(std::string_view bytes) {
  return utf8::sanitized(bytes);
}

// A file larger than this is refused rather than read into memory.
constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;
// search_in_files reads a file this much at a time, and stops adding hits past this much result:
// the model is shown a small part of it anyway.
constexpr std::size_t kSearchChunk = std::size_t{1} << 20;
constexpr std::size_t kMaxSearchOutput = std::size_t{16} << 20;
constexpr const char* kSearchCutNote = "…（匹配结果超过 16 MiB，其余未列出）";

// A file the walk found, by its name in the directory that listed it (one lookup instead of the
// whole path's), never through a final link; by its path beneath the workspace where it was
// reached through a link or has become one since.
UniqueFd open_found(const WorkspaceRoot& root, const FileMatch& match, const FoundIn& found) {
  if (found.directory >= 0) {
    const int fd = ::openat(found.directory, found.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != ELOOP) throw FileSystemError(errno, match.path);
  }
  return root.open(match.path, O_RDONLY | O_NONBLOCK);
}

// The result of search_in_files, which stops growing past kMaxSearchOutput.
class SearchHits {
 public:
  bool full() const { return cut_; }

  void add(const std::string& where, std::size_t number, std::string_view line) {
    if (out_.size() >= kMaxSearchOutput) {
      cut_ = true;
      return;
    }
    if (!out_.empty()) out_ += "\n";
    out_ += where;
    out_ += std::to_string(number);
    out_ += ": ";
    out_ += unicode_strip(line);
  }

  std::string take_text(const std::string& pattern) {
    if (out_.empty()) return "未找到包含 '" + pattern + "' 的文件";
    if (cut_) {
      out_ += "\n";
      out_ += kSearchCutNote;
    }
    return std::move(out_);
  }

 private:
  std::string out_;
  bool cut_ = false;
};

// Adds the lines of one file the walk found that hold `pattern`; an unreadable file adds none.
// Files of any size (a video, a disk image) are searched a piece at a time.
void search_file(const WorkspaceRoot& root, const FileMatch& match, const FoundIn& found,
                 const std::string& pattern, std::span<char> buffer, SearchHits& hits) {
  std::string where;  // made at the first hit: most files have none
  MatchingLineStream lines(pattern, [&](std::size_t number, std::string_view line) {
    if (where.empty()) where = shown(match.relative) + ":";
    hits.add(where, number, line);
  });
  try {
    read_file_in_chunks(open_found(root, match, found), match.path, buffer, [&](std::string_view piece) {
      if (current_cancellation().cancelled()) throw ToolError::value("搜索已中断");
      lines.feed(piece);
    });
  } catch (const FileSystemError&) {
    return;  // unreadable files are passed over
  } catch (const OutsideWorkspace&) {
    return;  // turned into a link out since it was found
  }
  lines.finish();
}

// The size in bytes as the file system reports it, so after a write it reflects what is on disk.
std::string size_of(const WorkspaceRoot& root, const std::string& path) {
  return std::to_string(existing_status_of(root, path).st_size);
}

// " (DIR)" or " ({size} bytes)" of a listed entry, links followed; an entry whose link leads out
// of the workspace is described by the link itself.
std::string detail_of(const WorkspaceRoot& root, const std::string& item) {
  try {
    // Both lookups follow links, so either may throw OutsideWorkspace; the handler then looks at
    // the link without following it.
    return is_directory(root, item) ? " (DIR)" : " (" + size_of(root, item) + " bytes)";
  } catch (const OutsideWorkspace&) {
    const std::optional<struct stat> link = link_status_of(root, item);
    if (!link) throw FileSystemError(errno, item);
    return " (" + std::to_string(link->st_size) + " bytes)";
  }
}

// Python's slice [:count] of a list of `total` items.
std::size_t slice_end(long long count, std::size_t total) {
  // For 10 items, a count of 3 gives 3 and a count of 50 gives 10.
  if (count >= 0) return std::min(static_cast<std::size_t>(count), total);
  // Negating after adding 1 keeps the smallest long long from overflowing. For -3 this is -(-2) +
  // 1 = 3, so 10 items leave 7.
  const auto from_end = static_cast<std::size_t>(-(count + 1)) + 1;
  // Dropping as many items as there are, or more, leaves none; the test also keeps the unsigned
  // subtraction from wrapping.
  return from_end >= total ? 0 : total - from_end;
}

// The fourteen tools over one workspace path, fixed when the map is built.
class FileTools {
 public:
  explicit FileTools(std::filesystem::path base_dir) : base_dir_(std::move(base_dir)) {}

  std::string create_folder(const std::string& folder_name) const {
    const std::string target = resolve(folder_name);
    // `target` is the checked path for the file system, while `folder_name` is the model's own
    // wording, used in messages.
    confined(folder_name, [&](const WorkspaceRoot& root) { make_directories(root, target); });
    return "✅ 成功创建文件夹: " + folder_name;
  }

  std::string create_file(const std::string& file_name, const std::string& content) const {
    const std::string target = resolve(file_name);
    confined(file_name, [&](const WorkspaceRoot& root) {
      make_parent_directories(root, target);
      // The final false means that an existing file is replaced. The text is encoded before the
      // write is called, so an encoding failure leaves an existing file as it was.
      write_file_bytes(root, target, encode_text(content, "utf-8"), false);
    });
    // Counts characters, not bytes: "你好" is 2 here although it takes 6 bytes on disk.
    return "✅ 成功创建文件: " + file_name + " (" + std::to_string(utf8::code_point_count(content)) + " 字符)";
  }

  std::string list_files(const std::string& path, bool detailed) const {
    const std::string target = resolve(path);
    return confined(path, [&](const WorkspaceRoot& root) -> std::string {
      // Existence is tested before the type, so that a missing path and a plain file get different
      // answers.
      if (!status_of(root, target)) return "❌ 路径不存在: " + path;
      if (!is_directory(root, target)) return "❌ 不是目录: " + path;
      std::vector<std::string> names = list_directory(root, target);
      if (names.empty()) return "目录为空";
      // Sorted by byte value, which makes the listing independent of directory order; upper-case
      // ASCII names come before lower-case ones.
      std::sort(names.begin(), names.end());
      std::string out;
      for (const std::string& name : names) {
        if (!out.empty()) out += "\n";
        out += shown(name);
        // The lookup uses the raw name. The sanitised form from `shown` may differ from the name
        // on disk and would then not be found.
        if (detailed) out += detail_of(root, target + "/" + name);
      }
      return out;
    });
  }

  std::string read_file(const std::string& file_name, long long max_lines) const {
    const std::string target = resolve(file_name);
    std::string bytes;
    // Only file system errors become a text here. The refusal thrown by `confined` passes through
    // to the caller.
    try {
      bytes = confined(
          file_name, [&](const WorkspaceRoot& root) { return read_file_bytes(root, target, kMaxReadBytes); });
    } catch (const FileSystemError& error) {
      return std::string("❌ 读取失败: ") + error.what();
    }
    // The file is read strictly: one invalid sequence fails the call, while search_in_files drops
    // such bytes.
    if (const std::optional<std::string> fault = utf8_decode_error(bytes)) return "❌ 读取失败: " + *fault;
    // Line ends are unified before splitting, so "\r\n" and a lone "\r" count as one line end each
    // and the returned text holds "\n" only.
    const std::string text = with_universal_newlines(bytes);
    const std::vector<std::string_view> lines = lines_keeping_ends(text);
    // Compared as signed numbers, so a negative `max_lines` always goes on to the cut. With 12
    // lines, a limit of 10 keeps the first 10, and so does -2.
    if (static_cast<long long>(lines.size()) <= max_lines) return text;
    std::string out;
    const std::size_t kept = slice_end(max_lines, lines.size());
    // The lines still carry their ends, so joining them needs no separator.
    for (std::size_t i = 0; i < kept; ++i) out += lines[i];
    return out + "\n\n... (文件过大，仅显示前 " + std::to_string(max_lines) + " 行，共 " +
           std::to_string(lines.size()) + " 行)";
  }

  std::string write_file(const std::string& file_name, const std::string& content, bool append) const {
    const std::string target = resolve(file_name);
    confined(file_name, [&](const WorkspaceRoot& root) {
      make_parent_directories(root, target);
      // `append` decides between adding to the end and replacing the content; missing parent
      // folders are created in both cases.
      write_file_bytes(root, target, encode_text(content, "utf-8"), append);
    });
    return std::string("✅ 成功") + (append ? "追加" : "写入") + "文件: " + file_name;
  }

  std::string delete_file(const std::string& file_name) const {
    const std::string target = resolve(file_name);
    return confined(file_name, [&](const WorkspaceRoot& root) -> std::string {
      if (!status_of(root, target)) return "❌ 文件不存在: " + file_name;
      // Folders are turned away here, so that removing a whole tree takes a call to delete_folder.
      if (is_directory(root, target)) return "❌ 这是文件夹，请使用 delete_folder: " + file_name;
      remove_file(root, target);
      return "✅ 成功删除文件: " + file_name;
    });
  }

  std::string delete_folder(const std::string& folder_name) const {
    const std::string target = resolve(folder_name);
    return confined(folder_name, [&](const WorkspaceRoot& root) -> std::string {
      if (!status_of(root, target)) return "❌ 文件夹不存在: " + folder_name;
      // The counterpart of the test in delete_file: a plain file is not removed by the recursive
      // tool.
      if (!is_directory(root, target)) return "❌ 不是文件夹: " + folder_name;
      remove_tree(root, target);
      return "✅ 成功删除文件夹: " + folder_name;
    });
  }

  std::string move_file(const std::string& source, const std::string& destination) const {
    const std::string from = resolve(source);
    const std::string to = resolve(destination);
    // Both targets are handed over with their arguments, so a refusal can name the one that led
    // outside.
    return confined({{from, source}, {to, destination}}, [&](const WorkspaceRoot& root) -> std::string {
      if (!status_of(root, from)) return "❌ 源文件不存在: " + source;
      // Done after the source is known to exist; otherwise a mistyped source would leave empty
      // folders behind.
      make_parent_directories(root, to);
      // The last argument is a callback that checks paths written below the destination, and its
      // refusal repeats `destination` as the model wrote it.
      move_path(root, from, to, confined_to_workspace(destination));
      return "✅ 成功移动: " + source + " -> " + destination;
    });
  }

  std::string copy_file(const std::string& source, const std::string& destination) const {
    const std::string from = resolve(source);
    const std::string to = resolve(destination);
    return confined({{from, source}, {to, destination}}, [&](const WorkspaceRoot& root) -> std::string {
      if (!status_of(root, from)) return "❌ 源文件不存在: " + source;
      make_parent_directories(root, to);
      // Works like the move, with the same check on the paths written, but leaves the source in
      // place.
      copy_path(root, from, to, confined_to_workspace(destination));
      return "✅ 成功复制: " + source + " -> " + destination;
    });
  }

  std::string search_files(const std::string& pattern, bool recursive) const {
    std::string out;
    // The matches come back as a finished list, and their paths are shown relative to the
    // workspace.
    for (const FileMatch& match : find_workspace_files(base_dir_, pattern, recursive)) {
      if (!out.empty()) out += "\n";
      out += shown(match.relative);
    }
    return out.empty() ? "未找到匹配的文件: " + pattern : out;
  }

  std::string get_file_info(const std::string& file_name) const {
    const std::string target = resolve(file_name);
    // The status is copied out, so the text below is built from one snapshot after the workspace
    // has been closed again.
    const std::optional<struct stat> info =
        confined(file_name, [&](const WorkspaceRoot& root) { return status_of(root, target); });
    if (!info) return "❌ 文件不存在: " + file_name;
    // Only whole seconds are taken, which is as fine as the printed format gets.
    const auto modified = std::chrono::system_clock::from_time_t(info->st_mtim.tv_sec);
    return "名称: " + shown(base_name(target)) + "\n路径: " + shown(target) +
           "\n类型: " + (S_ISDIR(info->st_mode) ? "文件夹" : "文件") +
           "\n大小: " + std::to_string(info->st_size) +
           " bytes\n修改时间: " + local_time_text(modified, "%Y-%m-%d %H:%M:%S");
  }

  std::string search_in_files(const std::string& pattern, const std::string& file_pattern,
                              bool recursive) const {
    SearchHits hits;
    WorkspaceRoot root(base_dir_.native());
    root.keep_open();
    // One buffer for every file, never zero-filled: the pages a small file does not reach are
    // never touched.
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kSearchChunk);
    // Each file is read as the walk finds it, from the directory that lists it.
    walk_workspace_files(base_dir_, file_pattern, recursive,
                         [&](const FileMatch& match, const FoundIn& found) {
                           if (current_cancellation().cancelled()) throw ToolError::value("搜索已中断");
                           search_file(root, match, found, pattern, {buffer.get(), kSearchChunk}, hits);
                           return !hits.full();
                         });
    return hits.take_text(pattern);
  }

  std::string save_html_file(std::string file_name, const std::string& html_content,
                             const std::string& title) const {
    // "report" becomes "report.html", while "report.htm" stays. This happens before the path is
    // resolved, so the checked path, the written file and the message agree.
    if (!file_name.ends_with(".html") && !file_name.ends_with(".htm")) file_name += ".html";
    const std::string target = resolve(file_name);
    // Stripping comes first so that blank lines in front of the doctype do not hide it. The
    // stripped content is also what gets written.
    const std::string_view content = unicode_strip(html_content);
    // Content that starts with a doctype or an html element is kept as a page of its own; wrapping
    // it would nest one document in another.
    const bool whole_page = ascii_starts_with_ignoring_case(content, "<!doctype") ||
                            ascii_starts_with_ignoring_case(content, "<html");
    const std::string size = confined(file_name, [&](const WorkspaceRoot& root) {
      make_parent_directories(root, target);
      write_file_bytes(root, target,
                       encode_text(whole_page ? std::string(content) : html_page(title, content), "utf-8"),
                       false);
      // Measured through the same opened workspace right after the write, so it includes the
      // wrapper page when one was added.
      return size_of(root, target);
    });
    return "✅ 成功保存HTML文件: " + file_name + " (" + size + " 字节)\n路径: " + shown(target);
  }

  std::string save_text_file(const std::string& file_name, const std::string& text_content,
                             const std::string& encoding) const {
    const std::string target = resolve(file_name);
    const std::string size = confined(file_name, [&](const WorkspaceRoot& root) {
      make_parent_directories(root, target);
      // An encoding failure is thrown before the target is written to, though parent folders may
      // already have been created.
      write_file_bytes(root, target, encode_text(text_content, encoding), false);
      return size_of(root, target);
    });
    // Bytes on disk and characters of the text are given separately, because they differ with the
    // encoding: "é" is one character but two bytes in UTF-8.
    return "✅ 成功保存文本文件: " + file_name + " (" + size + " 字节, " +
           std::to_string(utf8::code_point_count(text_content)) + " 字符)\n路径: " + shown(target);
  }

 private:
  // Runs before the workspace is opened; the methods pass its result to the file system and keep
  // the argument for messages.
  std::string resolve(const std::string& path) const { return safe_path(base_dir_, path); }

  // Runs `action` on the workspace opened afresh. A link flipped after `resolve` checked the path
  // is caught by the lookups themselves, and the model reads the same refusal as from the check.
  template <typename Action>
  std::invoke_result_t<Action, const WorkspaceRoot&> confined(const std::string& argument,
                                                              Action action) const {
    // The empty target never matches an escaped path, so the refusal names the single argument by
    // default.
    return confined({{"", argument}}, std::move(action));
  }
  // With two paths (target, argument), the refusal names the argument whose target was left by.
  template <typename Action>
  std::invoke_result_t<Action, const WorkspaceRoot&> confined(
      std::initializer_list<std::pair<std::string, std::string>> arguments, Action action) const {
    try {
      // The workspace object is a temporary that lives until the action returns, so an action must
      // return values that do not refer to it.
      return action(WorkspaceRoot(base_dir_.native()));
    } catch (const OutsideWorkspace& escape) {
      // Starts with the first argument, which is named if no target contains the path that was
      // left by.
      const std::pair<std::string, std::string>* named = arguments.begin();
      for (const auto& argument : arguments) {
        // The loop does not stop at a match, so the last one wins. In a move from "a" to "b", an
        // escape below the target of "b" names "b".
        if (!argument.first.empty() && is_within(escape.path(), argument.first)) named = &argument;
      }
      throw ToolError::value("路径超出工作区范围: " + named->second);
    }
  }

  // Entries a copy or move writes below its checked destination may be links of their own.
  DestinationCheck confined_to_workspace(const std::string& argument) const {
    // The boundary and the argument are captured by value, so the callback owns what it needs. It
    // reports a bad path by throwing, which aborts the copy or move part way.
    return [boundary = WorkspaceBoundary(base_dir_), argument](const std::string& path) {
      if (!boundary.contains(path)) throw ToolError::value("路径超出工作区范围: " + argument);
    };
  }

  std::filesystem::path base_dir_;
};

}  // namespace

std::string FilePlugin::description() const {
  return "用于文件系统操作：创建、读取、编辑、删除文件和文件夹，搜索文件，获取文件信息等。所有操作限制在 "
         "agent_workspace 目录。";
}

ToolSet FilePlugin::tools(ToolsFor purpose) {
  const std::filesystem::path base_dir = workspace_for(purpose);
  const auto files = std::make_shared<const FileTools>(base_dir);
  const std::string shown_base = shown(base_dir.native());
  ToolSet set;
  set.add({"create_folder",
           "在 " + shown_base + " 下创建文件夹（支持嵌套路径）",
           {Param::string("folder_name")},
           [files](const ToolArgs& a) { return files->create_folder(a.text("folder_name")); }},
          ToolEffect::changes());
  set.add({"create_file",
           "在 " + shown_base + " 下创建文件（支持嵌套路径）",
           {Param::string("file_name"), Param::string("content")},
           [files](const ToolArgs& a) { return files->create_file(a.text("file_name"), a.text("content")); }},
          ToolEffect::changes());
  set.add({"list_files",
           "列出目录中的文件和文件夹",
           {Param::string("path").advertised(".").fallback("."),
            Param::boolean("detailed")
                .advertised(false)
                .fallback(false)
                .describe("是否显示详细信息（大小、类型等）")},
           [files](const ToolArgs& a) { return files->list_files(a.text("path"), a.boolean("detailed")); }},
          ToolEffect::reads());
  set.add(
      {"read_file",
       "读取文件内容",
       {Param::string("file_name"), Param::integer("max_lines")
                                        .advertised(1000)
                                        .fallback(1000)
                                        .describe("最大读取行数，避免读取过大文件")},
       [files](const ToolArgs& a) { return files->read_file(a.text("file_name"), a.integer("max_lines")); }},
      ToolEffect::reads());
  set.add({"write_file",
           "写入或追加内容到文件",
           {Param::string("file_name"), Param::string("content"),
            Param::boolean("append").advertised(false).fallback(false).describe("是否追加模式")},
           [files](const ToolArgs& a) {
             return files->write_file(a.text("file_name"), a.text("content"), a.boolean("append"));
           }},
          ToolEffect::changes());
  set.add({"delete_file",
           "删除文件或空文件夹",
           {Param::string("file_name")},
           [files](const ToolArgs& a) { return files->delete_file(a.text("file_name")); }},
          ToolEffect::changes());
  set.add({"delete_folder",
           "删除文件夹及其所有内容（递归删除）",
           {Param::string("folder_name")},
           [files](const ToolArgs& a) { return files->delete_folder(a.text("folder_name")); }},
          ToolEffect::changes());
  set.add({"move_file",
           "移动或重命名文件/文件夹",
           {Param::string("source"), Param::string("destination")},
           [files](const ToolArgs& a) { return files->move_file(a.text("source"), a.text("destination")); }},
          ToolEffect::changes());
  set.add({"copy_file",
           "复制文件或文件夹",
           {Param::string("source"), Param::string("destination")},
           [files](const ToolArgs& a) { return files->copy_file(a.text("source"), a.text("destination")); }},
          ToolEffect::changes());
  set.add(
      {"search_files",
       "在工作区中搜索文件（按文件名）",
       {Param::string("pattern").describe("搜索模式（支持通配符 * 和 ?）"),
        Param::boolean("recursive").advertised(true).fallback(true)},
       [files](const ToolArgs& a) { return files->search_files(a.text("pattern"), a.boolean("recursive")); }},
      ToolEffect::reads());
  set.add({"get_file_info",
           "获取文件或文件夹的详细信息（大小、修改时间等）",
           {Param::string("file_name")},
           [files](const ToolArgs& a) { return files->get_file_info(a.text("file_name")); }},
          ToolEffect::reads());
  set.add({"search_in_files",
           "在文件中搜索文本内容",
           {Param::string("pattern"),
            Param::string("file_pattern").advertised("*").fallback("*").describe("文件匹配模式"),
            Param::boolean("recursive").advertised(true).fallback(true)},
           [files](const ToolArgs& a) {
             return files->search_in_files(a.text("pattern"), a.text("file_pattern"), a.boolean("recursive"));
           }},
          ToolEffect::reads());
  set.add({"save_html_file",
           "保存HTML内容到文件（自动添加HTML结构）",
           {Param::string("file_name").describe("文件名（会自动添加.html后缀）"),
            Param::string("html_content").describe("HTML内容"),
            Param::string("title").advertised("Document").fallback("Document").describe("页面标题")},
           [files](const ToolArgs& a) {
             return files->save_html_file(a.text("file_name"), a.text("html_content"), a.text("title"));
           }},
          ToolEffect::changes());
  set.add({"save_text_file",
           "保存文本内容到文件",
           {Param::string("file_name"), Param::string("text_content"),
            Param::string("encoding").advertised("utf-8").fallback("utf-8")},
           [files](const ToolArgs& a) {
             return files->save_text_file(a.text("file_name"), a.text("text_content"), a.text("encoding"));
           }},
          ToolEffect::changes());
  return set;
}

}  // namespace quorvel
