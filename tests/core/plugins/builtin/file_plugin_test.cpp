#include "core/plugins/builtin/file_plugin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <set>
#include <system_error>

#include "core/plugins/tool_error.h"
#include "support/scoped_time_zone.h"
#include "support/workspace_sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::call_tool;
using testing::read_bytes;
using testing::WorkspaceSandbox;

class FilePluginTest : public ::testing::Test {
 protected:
  FilePluginTest() : tools_(plugin_.get_tools_map()) {}

  std::string call(const std::string& tool, const Json& arguments) const {
    return call_tool(tools_, tool, arguments);
  }
  // The error a call escapes with, as the engine classifies it.
  ClassifiedError failure(const std::string& tool, const Json& arguments) const {
    try {
      call(tool, arguments);
    } catch (const std::exception& error) {
      return classify_error(error);
    }
    ADD_FAILURE() << tool << " raised nothing";
    return {};
  }
  std::string ws() const { return sandbox_.workspace().string(); }

  // The declaration order is needed: building tools_ calls plugin_ and creates the workspace
  // folder, so the sandbox has to be in place first and the plugin second.
  WorkspaceSandbox sandbox_;
  FilePlugin plugin_;
  ToolMap tools_;
};

// Asking for the definitions must not touch the disk, so the workspace is looked for right after
// that call. Its path still has to appear in the descriptions, although the folder does not exist
// yet.
TEST(FilePluginDefinitions, FourteenToolsWithTheWorkspaceNamedAndNoSideEffects) {
  const WorkspaceSandbox sandbox;
  FilePlugin plugin;
  const Json definitions = plugin.get_tools_definition();
  EXPECT_FALSE(fs::exists(sandbox.workspace()));

  std::vector<std::string> names;
  for (const Json& definition : definitions) names.push_back(definition["function"]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"create_folder", "create_file", "list_files", "read_file",
                                             "write_file", "delete_file", "delete_folder", "move_file",
                                             "copy_file", "search_files", "get_file_info", "search_in_files",
                                             "save_html_file", "save_text_file"}));
  const std::string ws = sandbox.workspace().string();
  EXPECT_EQ(
      definitions[0].dump(),
      R"({"type":"function","function":{"name":"create_folder","description":"在 )" + ws +
          R"( 下创建文件夹（支持嵌套路径）","parameters":{"type":"object","properties":{"folder_name":{"type":"string"}},"required":["folder_name"]}}})");
  EXPECT_EQ(definitions[1]["function"]["description"], "在 " + ws + " 下创建文件（支持嵌套路径）");
  // Both arguments of list_files have defaults, and the schema then has no "required" key at all
  // rather than an empty list.
  EXPECT_EQ(
      definitions[2].dump(),
      R"({"type":"function","function":{"name":"list_files","description":"列出目录中的文件和文件夹","parameters":{"type":"object","properties":{"path":{"type":"string","default":"."},"detailed":{"type":"boolean","default":false,"description":"是否显示详细信息（大小、类型等）"}}}}})");
  EXPECT_EQ(
      definitions[3]["function"]["parameters"].dump(),
      R"({"type":"object","properties":{"file_name":{"type":"string"},"max_lines":{"type":"integer","default":1000,"description":"最大读取行数，避免读取过大文件"}},"required":["file_name"]})");
  EXPECT_EQ(
      definitions[9]["function"]["parameters"].dump(),
      R"({"type":"object","properties":{"pattern":{"type":"string","description":"搜索模式（支持通配符 * 和 ?）"},"recursive":{"type":"boolean","default":true}},"required":["pattern"]})");
  EXPECT_EQ(
      definitions[11]["function"]["parameters"].dump(),
      R"({"type":"object","properties":{"pattern":{"type":"string"},"file_pattern":{"type":"string","default":"*","description":"文件匹配模式"},"recursive":{"type":"boolean","default":true}},"required":["pattern"]})");
  EXPECT_EQ(
      definitions[12]["function"].dump(),
      R"({"name":"save_html_file","description":"保存HTML内容到文件（自动添加HTML结构）","parameters":{"type":"object","properties":{"file_name":{"type":"string","description":"文件名（会自动添加.html后缀）"},"html_content":{"type":"string","description":"HTML内容"},"title":{"type":"string","default":"Document","description":"页面标题"}},"required":["file_name","html_content"]}})");
  EXPECT_EQ(
      definitions[13]["function"]["parameters"].dump(),
      R"({"type":"object","properties":{"file_name":{"type":"string"},"text_content":{"type":"string"},"encoding":{"type":"string","default":"utf-8"}},"required":["file_name","text_content"]})");
  EXPECT_EQ(plugin.name(), "File Manager");
}

TEST(FilePluginMap, CreatesTheWorkspace) {
  const WorkspaceSandbox sandbox;
  FilePlugin plugin;
  const ToolMap tools = plugin.get_tools_map();
  EXPECT_TRUE(fs::is_directory(sandbox.workspace()));
  EXPECT_EQ(tools.size(), 14U);
}

struct Step {
  std::string tool;
  Json arguments;
  std::string result;
};

// The rows share one workspace and build on each other, so they cannot be reordered freely. The
// second create_file replaces 你好 with 你好!, which is 3 characters but 7 bytes, and that 7 shows up
// in the later listings of hi.txt and its copy c.txt. Moving c.txt to docs/a puts it inside,
// because docs/a is an existing folder. The last row lists deep and new: their files are gone, but
// the folders stay.
TEST_F(FilePluginTest, TextsOfEveryToolInOneSession) {
  const Step steps[] = {
      {"create_folder", {{"folder_name", "docs/a"}}, "✅ 成功创建文件夹: docs/a"},
      {"create_folder", {{"folder_name", "docs/a"}}, "✅ 成功创建文件夹: docs/a"},
      {"create_file",
       {{"file_name", "docs/hi.txt"}, {"content", "你好"}},
       "✅ 成功创建文件: docs/hi.txt (2 字符)"},
      {"create_file",
       {{"file_name", "docs/hi.txt"}, {"content", "你好!"}},
       "✅ 成功创建文件: docs/hi.txt (3 字符)"},
      {"write_file",
       {{"file_name", "new/log.txt"}, {"content", "x"}, {"append", true}},
       "✅ 成功追加文件: new/log.txt"},
      {"write_file",
       {{"file_name", "new/log.txt"}, {"content", "y"}, {"append", true}},
       "✅ 成功追加文件: new/log.txt"},
      {"read_file", {{"file_name", "new/log.txt"}}, "xy"},
      {"write_file", {{"file_name", "new/log.txt"}, {"content", "z"}}, "✅ 成功写入文件: new/log.txt"},
      {"read_file", {{"file_name", "new/log.txt"}}, "z"},
      {"list_files", {{"path", "nowhere"}}, "❌ 路径不存在: nowhere"},
      {"list_files", {{"path", "new/log.txt"}}, "❌ 不是目录: new/log.txt"},
      {"list_files", {{"path", "docs/a"}}, "目录为空"},
      {"delete_file", {{"file_name", "docs/a"}}, "❌ 这是文件夹，请使用 delete_folder: docs/a"},
      {"delete_file", {{"file_name", "gone.txt"}}, "❌ 文件不存在: gone.txt"},
      {"delete_file", {{"file_name", "new/log.txt"}}, "✅ 成功删除文件: new/log.txt"},
      {"delete_folder", {{"folder_name", "gone"}}, "❌ 文件夹不存在: gone"},
      {"delete_folder", {{"folder_name", "docs/hi.txt"}}, "❌ 不是文件夹: docs/hi.txt"},
      {"move_file", {{"source", "gone"}, {"destination", "x"}}, "❌ 源文件不存在: gone"},
      {"copy_file", {{"source", "gone"}, {"destination", "x"}}, "❌ 源文件不存在: gone"},
      {"copy_file",
       {{"source", "docs/hi.txt"}, {"destination", "deep/er/c.txt"}},
       "✅ 成功复制: docs/hi.txt -> deep/er/c.txt"},
      {"move_file",
       {{"source", "deep/er/c.txt"}, {"destination", "docs/a"}},
       "✅ 成功移动: deep/er/c.txt -> docs/a"},
      {"list_files", {{"path", "docs"}}, "a\nhi.txt"},
      {"list_files", {{"path", "docs"}, {"detailed", true}}, "a (DIR)\nhi.txt (7 bytes)"},
      {"list_files", {{"path", "docs/a"}, {"detailed", true}}, "c.txt (7 bytes)"},
      {"get_file_info", {{"file_name", "gone"}}, "❌ 文件不存在: gone"},
      {"search_files", {{"pattern", "*.md"}}, "未找到匹配的文件: *.md"},
      {"search_files", {{"pattern", "c.*"}}, "docs/a/c.txt"},
      {"search_in_files", {{"pattern", "absent"}}, "未找到包含 'absent' 的文件"},
      {"search_in_files", {{"pattern", "好!"}, {"file_pattern", "hi.*"}}, "docs/hi.txt:1: 你好!"},
      {"delete_folder", {{"folder_name", "docs"}}, "✅ 成功删除文件夹: docs"},
      {"list_files", {}, "deep\nnew"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.tool + " " + step.arguments.dump());
    EXPECT_EQ(call(step.tool, step.arguments), step.result);
  }
}

// Code point order puts "." (2E) before "B" (42), "a" (61) and the Chinese name (4E2D), so upper
// case comes before lower case. The byte 0xFF cannot occur in UTF-8 and appears as U+FFFD, which
// keeps the listing valid text.
TEST_F(FilePluginTest, ListingSortsByCodePointShowsHiddenEntriesAndMendsBadNames) {
  sandbox_.write("a.txt", "twelve bytes");
  sandbox_.write("B.txt", "");
  sandbox_.write(".hidden", "");
  sandbox_.write("中文.md", "");
  sandbox_.write("bad\xff.txt", "");
  fs::create_directory(sandbox_.workspace() / "sub");
  EXPECT_EQ(call("list_files", {}), ".hidden\nB.txt\na.txt\nbad\uFFFD.txt\nsub\n中文.md");
  EXPECT_EQ(call("list_files", {{"path", "."}, {"detailed", true}}),
            ".hidden (0 bytes)\nB.txt (0 bytes)\na.txt (12 bytes)\nbad\uFFFD.txt (0 bytes)\nsub "
            "(DIR)\n中文.md (0 bytes)");
}

// A plain listing needs the name alone and so shows the broken link. The detailed one asks for the
// type and size of what the link points to, which fails with errno 2 and ends the whole listing.
TEST_F(FilePluginTest, DetailedListingOfABrokenLinkIsAFileSystemError) {
  fs::create_directories(sandbox_.workspace());
  fs::create_symlink("missing-target", sandbox_.workspace() / "broken");
  const ClassifiedError error = failure("list_files", {{"detailed", true}});
  EXPECT_TRUE(error.first_group);
  EXPECT_EQ(error.message, "[Errno 2] No such file or directory: '" + ws() + "/broken'");
  EXPECT_EQ(call("list_files", {}), "broken");
}

// Each line ends with a line feed, the last one included, so numbered_lines(1000) holds exactly
// 1000 lines and no unfinished one.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// The note follows when fewer lines are shown than the file has. A negative max_lines drops lines
// from the end, so -1 on a, b, c keeps a and b. An empty file with a limit of 0 gets no note,
// since nothing was left out.
TEST_F(FilePluginTest, ReadFileKeepsTheFirstMaxLinesAndNotesTheRest) {
  struct Case {
    std::string label;
    std::string content;
    Json max_lines;  // null: left out
    std::string result;
  };
  // The note brings two line feeds of its own and the last kept line keeps its one, which makes
  // three after "a" in the short cases.
  const std::string note_1000 = "\n\n... (文件过大，仅显示前 1000 行，共 1001 行)";
  const Case cases[] = {
      {"1001 lines", numbered_lines(1001), nullptr, numbered_lines(1000) + note_1000},
      {"exactly 1000 lines", numbered_lines(1000), nullptr, numbered_lines(1000)},
      {"last line without end", "a\nb", 1, "a\n\n\n... (文件过大，仅显示前 1 行，共 2 行)"},
      {"last line with end", "a\nb\n", 1, "a\n\n\n... (文件过大，仅显示前 1 行，共 2 行)"},
      {"max_lines 0", "x", 0, "\n\n... (文件过大，仅显示前 0 行，共 1 行)"},
      {"negative counts from the end", "a\nb\nc", -1, "a\nb\n\n\n... (文件过大，仅显示前 -1 行，共 3 行)"},
      {"line ends read as line feeds", "a\r\nb\rc\n", nullptr, "a\nb\nc\n"},
      {"byte-order mark stays", "\xEF\xBB\xBFhi", nullptr, "\uFEFFhi"},
      {"empty file", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sandbox_.write("f.txt", c.content);
    Json arguments = {{"file_name", "f.txt"}};
    if (!c.max_lines.is_null()) arguments["max_lines"] = c.max_lines;
    EXPECT_EQ(call("read_file", arguments), c.result);
  }
}

// In bad.txt the byte 0xFF at index 1 cannot start a character. In cut.txt the bytes at 2 and 3
// begin a three-byte character that the file ends in the middle of, so the message gives a range
// and another reason.
TEST_F(FilePluginTest, ReadFailuresComeBackAsTexts) {
  sandbox_.write("bad.txt", "a\xff");
  sandbox_.write("cut.txt", "ab\xe4\xbd");
  fs::create_directories(sandbox_.workspace() / "folder");
  ASSERT_EQ(::mkfifo((sandbox_.workspace() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(call("read_file", {{"file_name", "missing.txt"}}),
            "❌ 读取失败: [Errno 2] No such file or directory: '" + ws() + "/missing.txt'");
  EXPECT_EQ(call("read_file", {{"file_name", "folder"}}),
            "❌ 读取失败: [Errno 21] Is a directory: '" + ws() + "/folder'");
  EXPECT_EQ(call("read_file", {{"file_name", "bad.txt"}}),
            "❌ 读取失败: 'utf-8' codec can't decode byte 0xff in position 1: invalid start byte");
  EXPECT_EQ(call("read_file", {{"file_name", "cut.txt"}}),
            "❌ 读取失败: 'utf-8' codec can't decode bytes in position 2-3: unexpected end of data");
  // A named pipe with no writer would otherwise hold the worker for good.
  EXPECT_EQ(call("read_file", {{"file_name", "pipe"}}),
            "❌ 读取失败: '" + ws() + "/pipe' is not a regular file");
}

TEST_F(FilePluginTest, ReadFileRefusesAFileOverTheLimitWithItsSizeInsteadOfReadingIt) {
  // The first size, 67108865 bytes, is one byte past the limit of 64 MiB. The second, 4294967296,
  // does not fit in 32 bits and would turn into 0 if the size were cut to that width.
  const std::uintmax_t sizes[] = {(std::uintmax_t{64} << 20) + 1, std::uintmax_t{4} << 30};
  for (const std::uintmax_t size : sizes) {
    SCOPED_TRACE(size);
    const fs::path file = sandbox_.write("huge.bin", "");
    fs::resize_file(file, size);  // sparse: nothing is written
    EXPECT_EQ(call("read_file", {{"file_name", "huge.bin"}}),
              "❌ 读取失败: 文件过大 (" + std::to_string(size) + " 字节)，超过 64 MiB 的读取上限");
  }
}

// A link inside the tree is removed as an entry of its own, whether it points to a folder or a
// file; following dir_link would empty keep. A link given as the folder itself is not removed but
// refused with an error.
TEST_F(FilePluginTest, DeleteFolderRemovesLinksInsideButLeavesTheirTargets) {
  sandbox_.write("keep/target.txt", "kept");
  sandbox_.write("tree/sub/file.txt", "x");
  fs::create_symlink(sandbox_.workspace() / "keep", sandbox_.workspace() / "tree/dir_link");
  fs::create_symlink(sandbox_.workspace() / "keep/target.txt", sandbox_.workspace() / "tree/sub/file_link");
  fs::create_symlink("keep", sandbox_.workspace() / "keep_link");

  EXPECT_EQ(call("delete_folder", {{"folder_name", "tree"}}), "✅ 成功删除文件夹: tree");
  EXPECT_FALSE(fs::exists(sandbox_.workspace() / "tree"));
  EXPECT_EQ(read_bytes(sandbox_.workspace() / "keep/target.txt"), "kept");

  const ClassifiedError error = failure("delete_folder", {{"folder_name", "keep_link"}});
  EXPECT_TRUE(error.first_group);
  EXPECT_EQ(error.message, "Cannot call rmtree on a symbolic link");
  EXPECT_TRUE(fs::exists(sandbox_.workspace() / "keep/target.txt"));
}

// The array holds the access time first and the modification time second; both get the same value.
// A failed ASSERT returns from this helper alone, and the calling test goes on.
void set_times_and_mode(const fs::path& file, std::time_t modified, mode_t mode) {
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

// The time set lies in 2001, so a copy stamped with the present time would be caught. bin is a
// folder, so the copy lands in it as bin/src.sh; old.sh is a file and is replaced, its mode
// included.
TEST_F(FilePluginTest, CopyKeepsDataTimeAndModeAndGoesIntoAnExistingFolder) {
  const fs::path source = sandbox_.write("src.sh", "#!/bin/sh\n");
  set_times_and_mode(source, 1'000'000'000, 0750);
  fs::create_directories(sandbox_.workspace() / "bin");
  sandbox_.write("old.sh", "old content");

  EXPECT_EQ(call("copy_file", {{"source", "src.sh"}, {"destination", "bin"}}), "✅ 成功复制: src.sh -> bin");
  EXPECT_EQ(call("copy_file", {{"source", "src.sh"}, {"destination", "old.sh"}}),
            "✅ 成功复制: src.sh -> old.sh");
  for (const char* copy : {"bin/src.sh", "old.sh"}) {
    SCOPED_TRACE(copy);
    const fs::path target = sandbox_.workspace() / copy;
    EXPECT_EQ(read_bytes(target), "#!/bin/sh\n");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(info.st_mode & 07777, 0750U);
  }
  // Source and target are one file here, so opening the target with truncation before noticing
  // that would empty it.
  const ClassifiedError same = failure("copy_file", {{"source", "old.sh"}, {"destination", "old.sh"}});
  EXPECT_EQ(same.message, "'" + ws() + "/old.sh' and '" + ws() + "/old.sh' are the same file");
  EXPECT_EQ(read_bytes(sandbox_.workspace() / "old.sh"), "#!/bin/sh\n");
}

// The folder to exists already: a.txt is replaced, own.txt stays because nothing in from has its
// name, and sub is added. a_link is copied with its stored text "a.txt", so the copy points to
// to/a.txt.
TEST_F(FilePluginTest, CopyOfAFolderMergesAndCopiesLinksAsLinks) {
  sandbox_.write("from/a.txt", "new a");
  sandbox_.write("from/sub/b.txt", "b");
  fs::create_symlink("a.txt", sandbox_.workspace() / "from/a_link");
  sandbox_.write("to/a.txt", "old a");
  sandbox_.write("to/own.txt", "own");

  EXPECT_EQ(call("copy_file", {{"source", "from"}, {"destination", "to"}}), "✅ 成功复制: from -> to");
  EXPECT_EQ(read_bytes(sandbox_.workspace() / "to/a.txt"), "new a");
  EXPECT_EQ(read_bytes(sandbox_.workspace() / "to/own.txt"), "own");
  EXPECT_EQ(read_bytes(sandbox_.workspace() / "to/sub/b.txt"), "b");
  EXPECT_TRUE(fs::is_symlink(sandbox_.workspace() / "to/a_link"));
  EXPECT_EQ(fs::read_symlink(sandbox_.workspace() / "to/a_link"), "a.txt");

  // A tree copied into itself would grow until the paths get too long.
  const ClassifiedError error = failure("copy_file", {{"source", "from"}, {"destination", "from/sub/again"}});
  EXPECT_TRUE(error.first_group);
  EXPECT_EQ(error.message,
            "Cannot copy a directory '" + ws() + "/from' into itself '" + ws() + "/from/sub/again'.");
  EXPECT_FALSE(fs::exists(sandbox_.workspace() / "from/sub/again"));
}

// What stands at the destination decides: a file is replaced, a folder takes the source in under
// its own name. Moving a.txt to dir therefore aims at dir/a.txt, which exists, and the clash is an
// error that leaves the inner file alone.
TEST_F(FilePluginTest, MoveRenamesReplacesFilesAndRefusesClashesAndItself) {
  sandbox_.write("a.txt", "a");
  sandbox_.write("b.txt", "b");
  sandbox_.write("dir/a.txt", "inner");
  sandbox_.write("tree/leaf.txt", "leaf");

  EXPECT_EQ(call("move_file", {{"source", "a.txt"}, {"destination", "b.txt"}}), "✅ 成功移动: a.txt -> b.txt");
  EXPECT_EQ(read_bytes(sandbox_.workspace() / "b.txt"), "a");
  EXPECT_FALSE(fs::exists(sandbox_.workspace() / "a.txt"));

  sandbox_.write("a.txt", "again");
  const ClassifiedError clash = failure("move_file", {{"source", "a.txt"}, {"destination", "dir"}});
  EXPECT_EQ(clash.message, "Destination path '" + ws() + "/dir/a.txt' already exists");
  EXPECT_EQ(read_bytes(sandbox_.workspace() / "dir/a.txt"), "inner");

  const ClassifiedError itself = failure("move_file", {{"source", "tree"}, {"destination", "tree/sub"}});
  EXPECT_TRUE(itself.first_group);
  EXPECT_EQ(itself.message,
            "Cannot move a directory '" + ws() + "/tree' into itself '" + ws() + "/tree/sub'.");
  EXPECT_EQ(read_bytes(sandbox_.workspace() / "tree/leaf.txt"), "leaf");
}

TEST_F(FilePluginTest, GetFileInfoGivesFiveLinesInLocalTime) {
  const fs::path file = sandbox_.write("notes/a.md", "12345");
  set_times_and_mode(file, 1'700'000'000, 0644);
  // POSIX zone strings count west of Greenwich as positive, so CST-8 is eight hours ahead of UTC
  // and the printed time falls on the 15th.
  const testing::ScopedTimeZone china("CST-8");  // 22:13:20 on the 14th in UTC

  EXPECT_EQ(
      call("get_file_info", {{"file_name", "notes/a.md"}}),
      "名称: a.md\n路径: " + ws() + "/notes/a.md\n类型: 文件\n大小: 5 bytes\n修改时间: 2023-11-15 06:13:20");
  // The trailing slash must not lead to an empty name. The text is cut before the size, since a
  // folder's size depends on the file system.
  const std::string folder = call("get_file_info", {{"file_name", "notes/"}});
  EXPECT_EQ(folder.substr(0, folder.find("\n大小")), "名称: notes\n路径: " + ws() + "/notes\n类型: 文件夹");
}

// Line feed, carriage return and the pair each end one line, so crlf.txt has four lines and its
// hits are 2 and 4. Trimming also takes the tab and the ideographic space U+3000 around the hit.
TEST_F(FilePluginTest, SearchInFilesReportsTrimmedLinesWithTheirNumbers) {
  sandbox_.write("notes/todo.md", "# Todo\n\n\t - fix the parser \u3000\nnothing\n");
  sandbox_.write("crlf.txt", "one\r\ntwo fix\rthree\r\nfix four");
  // The literal is split because a hex escape takes in the hex digits that follow, and the f of
  // fix would become part of it.
  sandbox_.write("bytes.bin",
                 "pre\xff"
                 "fix\n");
  sandbox_.write("other.log", "fix in a log\n");
  const std::string hits = call("search_in_files", {{"pattern", "fix"}, {"file_pattern", "*.md"}});
  EXPECT_EQ(hits, "notes/todo.md:3: - fix the parser");
  EXPECT_EQ(call("search_in_files", {{"pattern", "fix"}, {"file_pattern", "crlf.txt"}}),
            "crlf.txt:2: two fix\ncrlf.txt:4: fix four");
  // Bytes that are not UTF-8 are dropped, which joins what stood around them.
  EXPECT_EQ(call("search_in_files", {{"pattern", "prefix"}, {"file_pattern", "*.bin"}}),
            "bytes.bin:1: prefix");
  // An empty pattern is found in each line, the blank second one included, which leaves nothing
  // after its number and colon.
  EXPECT_EQ(call("search_in_files", {{"pattern", ""}, {"file_pattern", "notes/*"}, {"recursive", false}}),
            "notes/todo.md:1: # Todo\nnotes/todo.md:2: \nnotes/todo.md:3: - fix the parser\nnotes/todo.md:4: "
            "nothing");
  // The match is case-sensitive: fix occurs in several files, Fix in none.
  EXPECT_EQ(call("search_in_files", {{"pattern", "Fix"}}), "未找到包含 'Fix' 的文件");
}

TEST_F(FilePluginTest, SearchInFilesReadsBigFilesInPiecesAndFindsMatchesAcrossTheirEdges) {
  // Lines of 1024 bytes: the needle of line 1025 begins four bytes before the first MiB ends, and a
  // CRLF sits across the second edge.
  std::string text;
  for (int line = 0; line < 1024; ++line) text += std::string(1023, 'x') + "\n";
  text += std::string(1020, 'y') + "needle\n";
  text.resize((std::size_t{2} << 20) - 1 - 1024, 'z');
  text += std::string(1023, 'x') + "\r\nneedle at the end";
  sandbox_.write("big.log", text);
  EXPECT_EQ(call("search_in_files", {{"pattern", "needle"}, {"file_pattern", "big.log"}}),
            "big.log:1025: " + std::string(1020, 'y') + "needle\nbig.log:1027: needle at the end");
}

TEST_F(FilePluginTest, SearchInFilesEndsWithANoteOnceTheResultPasses16MiB) {
  std::string file;
  while (file.size() < (std::size_t{1} << 20)) file += std::string(999, 'x') + "\n";
  for (int i = 0; i < 20; ++i) sandbox_.write("f" + std::to_string(i) + ".txt", file);
  const std::string hits = call("search_in_files", {{"pattern", "x"}});
  const std::string note = "\n…（匹配结果超过 16 MiB，其余未列出）";
  ASSERT_TRUE(hits.ends_with(note));
  const std::string listed = hits.substr(0, hits.size() - note.size());
  EXPECT_GE(listed.size(), std::size_t{16} << 20);
  EXPECT_LT(listed.size(), (std::size_t{16} << 20) + 1024);
  std::set<std::string> files;
  for (std::size_t start = 0; start < listed.size(); start = listed.find('\n', start) + 1) {
    files.insert(listed.substr(start, listed.find(':', start) - start));
    if (listed.find('\n', start) == std::string::npos) break;
  }
  // About 1 013 bytes of result a line, 1 049 lines a file: the sixteenth file passes the mark, and
  // no file after it is listed.
  EXPECT_EQ(files.size(), 16U);
}

// The page around a fragment: (leading spaces, text) for each of its 36 lines.
std::string expected_page(const std::string& title, const std::string& content) {
  // The title goes into both the head and the heading. The eight spaces stand before the first
  // line of the content only; further lines of it keep the indentation they came with.
  const std::pair<int, std::string> lines[] = {
      {0, "<!DOCTYPE html>"},
      {0, "<html lang=\"zh-CN\">"},
      {0, "<head>"},
      {4, "<meta charset=\"UTF-8\">"},
      {4, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"},
      {4, "<title>" + title + "</title>"},
      {4, "<style>"},
      {8, "body {"},
      {12,
       "font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, \"Helvetica Neue\", Arial, "
       "sans-serif;"},
      {12, "line-height: 1.6;"},
      {12, "max-width: 1200px;"},
      {12, "margin: 0 auto;"},
      {12, "padding: 20px;"},
      {12, "background-color: #f5f5f5;"},
      {8, "}"},
      {8, ".content {"},
      {12, "background: white;"},
      {12, "padding: 30px;"},
      {12, "border-radius: 8px;"},
      {12, "box-shadow: 0 2px 4px rgba(0,0,0,0.1);"},
      {8, "}"},
      {8, "pre {"},
      {12, "background: #f4f4f4;"},
      {12, "padding: 15px;"},
      {12, "border-radius: 4px;"},
      {12, "overflow-x: auto;"},
      {8, "}"},
      {4, "</style>"},
      {0, "</head>"},
      {0, "<body>"},
      {4, "<div class=\"content\">"},
      {8, "<h1>" + title + "</h1>"},
      {8, content},
      {4, "</div>"},
      {0, "</body>"},
      {0, "</html>"},
  };
  std::string page;
  for (const auto& [spaces, text] : lines) {
    if (!page.empty()) page += "\n";
    page += std::string(static_cast<std::size_t>(spaces), ' ') + text;
  }
  return page;
}

// Blank space around the fragment is trimmed but its inner line feed stays. The name report gains
// .html while t.htm is kept. The reported size counts bytes, of which each Chinese character takes
// three.
TEST_F(FilePluginTest, SaveHtmlFileWrapsAFragmentInThePageTemplate) {
  const std::string result =
      call("save_html_file", {{"file_name", "report"}, {"html_content", "\n  <p>第一段</p>\n<p>2</p>  \n"}});
  const std::string page = read_bytes(sandbox_.workspace() / "report.html");
  EXPECT_EQ(page, expected_page("Document", "<p>第一段</p>\n<p>2</p>"));
  EXPECT_EQ(result, "✅ 成功保存HTML文件: report.html (" + std::to_string(page.size()) +
                        " 字节)\n路径: " + ws() + "/report.html");
  call("save_html_file", {{"file_name", "t.htm"}, {"html_content", "x"}, {"title", "<b>A & B</b>"}});
  EXPECT_EQ(read_bytes(sandbox_.workspace() / "t.htm"), expected_page("<b>A & B</b>", "x"));
}

// Content that starts with a doctype or an html tag, in upper or lower case and after leading
// blank space, is written without the template, trimmed at both ends. The ending is compared
// exactly, so page.HTML does not count as .html and becomes page.HTML.html.
TEST_F(FilePluginTest, SaveHtmlFileWritesWholePagesUnchangedAndNamesCaseSensitively) {
  struct Case {
    std::string file_name;
    std::string content;
    std::string written_as;
    std::string written;
  };
  const Case cases[] = {
      {"a.html", "  <!doctype html><p>x</p>\n", "a.html", "<!doctype html><p>x</p>"},
      {"b", "<!DOCTYPE HTML>", "b.html", "<!DOCTYPE HTML>"},
      {"c", "\t<HTML><body/></HTML>", "c.html", "<HTML><body/></HTML>"},
      {"page.HTML", "<html>", "page.HTML.html", "<html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    const std::string result =
        call("save_html_file", {{"file_name", c.file_name}, {"html_content", c.content}});
    EXPECT_EQ(read_bytes(sandbox_.workspace() / c.written_as), c.written);
    EXPECT_EQ(result, "✅ 成功保存HTML文件: " + c.written_as + " (" + std::to_string(c.written.size()) +
                          " 字节)\n路径: " + ws() + "/" + c.written_as);
  }
}

// GBK takes two bytes for each of these characters, so 中文 gives 4 bytes and 2 characters. Empty
// text in utf-16 still writes the 2-byte byte-order mark.
TEST_F(FilePluginTest, SaveTextFileReportsBytesOnDiskAndCharacters) {
  EXPECT_EQ(call("save_text_file", {{"file_name", "a.txt"}, {"text_content", "x\ny"}}),
            "✅ 成功保存文本文件: a.txt (3 字节, 3 字符)\n路径: " + ws() + "/a.txt");
  EXPECT_EQ(
      call("save_text_file", {{"file_name", "sub/g.txt"}, {"text_content", "中文"}, {"encoding", "GBK"}}),
      "✅ 成功保存文本文件: sub/g.txt (4 字节, 2 字符)\n路径: " + ws() + "/sub/g.txt");
  EXPECT_EQ(read_bytes(sandbox_.workspace() / "sub/g.txt"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(call("save_text_file", {{"file_name", "u.txt"}, {"text_content", ""}, {"encoding", "utf-16"}}),
            "✅ 成功保存文本文件: u.txt (2 字节, 0 字符)\n路径: " + ws() + "/u.txt");
}

// The text has to be encoded before the file is opened for writing, or the failure could leave an
// empty or partial keep.txt. In naïve the ï is U+00EF at index 2, as the message says. An unknown
// encoding name falls outside the first group, an unencodable character inside it.
TEST_F(FilePluginTest, AnEncodingFailureLeavesTheExistingFileUnchanged) {
  sandbox_.write("keep.txt", "original");
  const ClassifiedError unknown = failure(
      "save_text_file", {{"file_name", "keep.txt"}, {"text_content", "new"}, {"encoding", "klingon"}});
  EXPECT_FALSE(unknown.first_group);
  EXPECT_EQ(unknown.kind_name, "LookupError");
  EXPECT_EQ(unknown.message, "unknown encoding: klingon");

  const ClassifiedError unencodable = failure(
      "save_text_file", {{"file_name", "keep.txt"}, {"text_content", "naïve"}, {"encoding", "ascii"}});
  EXPECT_TRUE(unencodable.first_group);
  EXPECT_EQ(unencodable.message,
            "'ascii' codec can't encode character '\\xef' in position 2: ordinal not in range(128)");
  EXPECT_EQ(read_bytes(sandbox_.workspace() / "keep.txt"), "original");
}

// No value is converted: 1 is not taken as a boolean, nor 2.5 or "10" as an integer. A null is an
// error even for encoding, which has a default, because the default is for an absent argument.
TEST_F(FilePluginTest, ArgumentsOfTheWrongTypeAreArgumentErrorsNamingToolAndArgument) {
  struct Case {
    std::string tool;
    Json arguments;
    std::string argument;
  };
  const Case cases[] = {
      {"create_file", {{"file_name", 5}, {"content", "x"}}, "file_name"},
      {"create_file", {{"file_name", "a"}, {"content", nullptr}}, "content"},
      {"list_files", {{"path", Json::object()}}, "path"},
      {"list_files", {{"detailed", "yes"}}, "detailed"},
      {"read_file", {{"file_name", "a"}, {"max_lines", "10"}}, "max_lines"},
      {"read_file", {{"file_name", "a"}, {"max_lines", 2.5}}, "max_lines"},
      {"move_file", {{"source", "a"}, {"destination", Json::array()}}, "destination"},
      {"search_files", {{"pattern", "*"}, {"recursive", 1}}, "recursive"},
      {"save_text_file", {{"file_name", "a"}, {"text_content", "x"}, {"encoding", nullptr}}, "encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments.dump());
    const ClassifiedError error = failure(c.tool, c.arguments);
    EXPECT_TRUE(error.first_group);
    EXPECT_EQ(error.kind_name, "TypeError");
    EXPECT_NE(error.message.find(c.tool), std::string::npos) << error.message;
    EXPECT_NE(error.message.find("'" + c.argument + "'"), std::string::npos) << error.message;
  }
  // Several rows give the valid file name a next to a bad value, so its absence shows that
  // arguments are checked before anything is written.
  EXPECT_FALSE(fs::exists(sandbox_.workspace() / "a"));
}

TEST_F(FilePluginTest, APathWithANulCharacterIsAnInvalidValue) {
  // The length is given because construction from the literal alone would stop at the NUL and
  // yield "a".
  const std::string with_nul("a\0b", 3);
  const std::pair<std::string, Json> calls[] = {
      {"create_file", {{"file_name", with_nul}, {"content", "x"}}},
      {"read_file", {{"file_name", with_nul}}},
      {"copy_file", {{"source", "x"}, {"destination", with_nul}}},
  };
  for (const auto& [tool, arguments] : calls) {
    SCOPED_TRACE(tool);
    const ClassifiedError error = failure(tool, arguments);
    EXPECT_TRUE(error.first_group);
    EXPECT_EQ(error.kind_name, "ValueError");
    EXPECT_EQ(error.message, "路径中含有空字符 (NUL)");
  }
  // System calls end a path at the NUL, so without the check the content would have gone to a file
  // named a.
  EXPECT_FALSE(fs::exists(sandbox_.workspace() / "a"));
}

// The errno 21 that read_file returns as a text escapes as an exception here. create_folder
// accepts a folder that already exists, but a file with that name gives errno 17.
TEST_F(FilePluginTest, ATargetThatIsAFolderIsAFileSystemErrorForWriters) {
  fs::create_directories(sandbox_.workspace() / "dir");
  sandbox_.write("file", "");
  const ClassifiedError write = failure("create_file", {{"file_name", "dir"}, {"content", "x"}});
  EXPECT_TRUE(write.first_group);
  EXPECT_EQ(write.message, "[Errno 21] Is a directory: '" + ws() + "/dir'");
  const ClassifiedError folder = failure("create_folder", {{"folder_name", "file"}});
  EXPECT_EQ(folder.message, "[Errno 17] File exists: '" + ws() + "/file'");
}

}  // namespace
}  // namespace quorvel
