/*
 * Runs find_workspace_files over a small tree and checks which files a pattern yields, in what
 * order, how often and with which errors. found() returns the relative paths as the search
 * delivers them, and sorted() is applied where the order is not the point. Expected lists are
 * written out, or come from Python's pathlib for patterns that stay inside. The deep-chain helpers
 * work through directory descriptors, because their tree is too deep to be named by path.
 */
#include "core/plugins/builtin/workspace_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "core/plugins/builtin/file_plugin.h"
#include "core/plugins/tool_error.h"
#include "core/util/cancellation.h"
#include "support/python_oracle.h"
#include "support/workspace_sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceSandbox;

class WorkspaceSearchTest : public ::testing::Test {
 protected:
  WorkspaceSearchTest() {
    for (const char* file : {"a.txt", ".hidden.txt", "abc.log", "xyz.log", "sub/b.txt", "sub/d.md",
                             "sub/deep/c.txt", "sub/.git/config", "数据/报告.txt", "[x].txt"}) {
      sandbox_.write(file, "content");
    }
    // The folder sub gets a second name here, which shows where links are followed: a plain *
    // steps into link_dir, the recursive walk does not.
    fs::create_directory_symlink("sub", sandbox_.workspace() / "link_dir");
    fs::create_symlink("a.txt", sandbox_.workspace() / "link_file.txt");
  }

  std::vector<std::string> found(const std::string& pattern, bool recursive) const {
    std::vector<std::string> relative;
    for (const FileMatch& match : find_workspace_files(sandbox_.workspace(), pattern, recursive)) {
      relative.push_back(match.relative);
    }
    return relative;
  }

  // Strings compare by byte, so "." comes before "[", then ASCII letters, then the Chinese names.
  // Expected lists have to be written in this order.
  static std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
  }

  WorkspaceSandbox sandbox_;
};

TEST_F(WorkspaceSearchTest, PatternsMatchLikeTheirTable) {
  struct Case {
    std::string pattern;
    bool recursive;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"*.txt",
       true,
       {".hidden.txt", "[x].txt", "a.txt", "link_file.txt", "sub/b.txt", "sub/deep/c.txt", "数据/报告.txt"}},
      {"*.txt", false, {".hidden.txt", "[x].txt", "a.txt", "link_file.txt"}},
      {"sub/*.txt", false, {"sub/b.txt"}},
      {"sub/*", true, {"sub/b.txt", "sub/d.md"}},
      {"**/c.txt", false, {"sub/deep/c.txt"}},
      {"sub/**/*.txt", false, {"sub/b.txt", "sub/deep/c.txt"}},
      {"**", true, {}},
      {"", true, {}},
      {"[!a-c]*", false, {".hidden.txt", "[x].txt", "link_file.txt", "xyz.log"}},
      {"[a-c]??.log", false, {"abc.log"}},
      {"?.txt", false, {"a.txt"}},
      {"[[]x].txt", false, {"[x].txt"}},
      {"*/b.txt", false, {"link_dir/b.txt", "sub/b.txt"}},
      {"link_dir/*.md", true, {"link_dir/d.md"}},
      {"config", true, {"sub/.git/config"}},
      {"报告.*", true, {"数据/报告.txt"}},
      {"./sub//d.md", false, {"sub/d.md"}},
      {"../*", false, {}},
      {"../agent_workspace/a.txt", false, {"a.txt"}},
      {"sub/../a.txt", true, {"a.txt"}},
      {"*/../a.txt", false, {"a.txt"}},
      {"**/**/**/c.txt", false, {"sub/deep/c.txt"}},
      {"sub/**/**/deep/**/*.txt", true, {"sub/deep/c.txt"}},
      {"**/sub/**/*.md", false, {"sub/d.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + (c.recursive ? " recursive" : ""));
    EXPECT_EQ(sorted(found(c.pattern, c.recursive)), c.files);
  }
}

TEST_F(WorkspaceSearchTest, TheWalkTakesEachDirectoryBeforeItsSubdirectoriesAndEachFileOnce) {
  const std::vector<std::string> files = found("*.txt", true);
  const auto position = [&](const std::string& name) {
    return std::find(files.begin(), files.end(), name) - files.begin();
  };
  EXPECT_LT(position("a.txt"), position("sub/b.txt"));
  EXPECT_LT(position("sub/b.txt"), position("sub/deep/c.txt"));
  // The path can be split between the two ** in more than one way, yet the file is listed once.
  EXPECT_EQ(found("**/**/b.txt", true), std::vector<std::string>{"sub/b.txt"});
}

TEST_F(WorkspaceSearchTest, MatchesOutsideTheWorkspaceAreLeftOut) {
  std::ofstream(sandbox_.root() / "outside.txt") << "outside";
  fs::create_directories(sandbox_.root() / "elsewhere");
  std::ofstream(sandbox_.root() / "elsewhere" / "e.txt") << "outside";
  // Unlike link_dir, this link and the next have their targets outside, so neither naming them nor
  // reaching them through a star yields a match.
  fs::create_directory_symlink(sandbox_.root() / "elsewhere", sandbox_.workspace() / "out_dir");
  fs::create_symlink(sandbox_.root() / "outside.txt", sandbox_.workspace() / "out_file.txt");
  EXPECT_EQ(found("../*.txt", false), std::vector<std::string>{});
  EXPECT_EQ(found("out_dir/*", false), std::vector<std::string>{});
  EXPECT_EQ(found("out_file.txt", false), std::vector<std::string>{});
  EXPECT_EQ(found("*/e.txt", true), std::vector<std::string>{});
}

TEST_F(WorkspaceSearchTest, InvalidPatternsRaise) {
  // A ** has to be a whole component, absolute patterns are refused, and the empty pattern is an
  // error only without recursion. The explicit length 3 keeps the NUL byte, at which a string
  // built from the literal alone would end.
  for (const auto& [pattern, recursive] :
       std::vector<std::pair<std::string, bool>>{{"a**", true},
                                                 {"sub/**b/x", false},
                                                 {"/etc/*", true},
                                                 {"", false},
                                                 {std::string("a\0b", 3), true}}) {
    SCOPED_TRACE(pattern);
    try {
      find_workspace_files(sandbox_.workspace(), pattern, recursive);
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::kValue);
    }
  }
}

TEST_F(WorkspaceSearchTest, UnreadableNamesDoNotStopTheWalk) {
  // The byte 0xff is not valid UTF-8, and the name has to come back byte for byte.
  sandbox_.write("bad\xff/inner.txt", "x");
  EXPECT_EQ(sorted(found("inner.txt", true)), std::vector<std::string>{"bad\xff/inner.txt"});
}

// A chain of `depth` folders named "d" under `top` with `leaf` at the bottom, made through
// descriptors: its path is far longer than one system call may name.
void make_chain(const fs::path& top, int depth, const std::string& leaf) {
  int directory = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A fatal gtest assertion returns from the function it stands in, so this helper has to return
  // void.
  ASSERT_GE(directory, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(directory, "d", 0755), 0);
    // The child is opened before its parent is closed, so two descriptors are enough however deep
    // the chain gets.
    const int next = ::openat(directory, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(directory);
    ASSERT_GE(next, 0);
    directory = next;
  }
  const int file = ::openat(directory, leaf.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(file);
  ::close(directory);
}

// Takes the chain apart from the top, one level at a time, with paths that stay short.
void remove_chain(const fs::path& top) {
  const int parent = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (true) {
    const int level = ::openat(parent, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (level < 0) break;
    // Moves the next level up to "rest", so that the current "d" holds at most f.txt and can be
    // removed; "rest" then becomes the new "d". At the bottom there is no inner "d", so the rename
    // fails and the loop ends after this level.
    const bool deeper = ::renameat(level, "d", parent, "rest") == 0;
    ::unlinkat(level, "f.txt", 0);
    ::close(level);
    ::unlinkat(parent, "d", AT_REMOVEDIR);
    if (!deeper) break;
    ::renameat(parent, "rest", parent, "d");
  }
  ::close(parent);
}

TEST_F(WorkspaceSearchTest, ADeepChainIsWalkedOnceWhateverTheStars) {
  // The relative path comes to 6 + 3000 * 2 + 5 = 6011 bytes, over the 4096 of PATH_MAX on Linux.
  constexpr int kDepth = 3000;
  const fs::path top = sandbox_.workspace() / "chain";
  fs::create_directories(top);
  make_chain(top, kDepth, "f.txt");
  std::string expected = "chain/";
  for (int level = 0; level < kDepth; ++level) expected += "d/";
  expected += "f.txt";
  // With two ** there are thousands of ways to share out the levels between them, and the file
  // still has to come out exactly once.
  const std::pair<std::string, bool> patterns[] = {
      {"**/f.txt", false}, {"f.txt", true}, {"**/**/f.txt", true}, {"chain/**/d/**/f.txt", false}};
  for (const auto& [pattern, recursive] : patterns) {
    SCOPED_TRACE(pattern + (recursive ? " recursive" : ""));
    EXPECT_EQ(found(pattern, recursive), std::vector<std::string>{expected});
  }
  remove_chain(top);
}

TEST_F(WorkspaceSearchTest, ACancelledTurnStopsEverySearch) {
  const CancellationToken token;
  token.cancel();
  // The search takes no token argument and finds the cancelled one through this scope, which lasts
  // to the end of the test and so covers the tool calls too.
  const CancellationScope scope(token);
  try {
    find_workspace_files(sandbox_.workspace(), "*.txt", true);
    ADD_FAILURE() << "searched on";
  } catch (const ToolError& error) {
    EXPECT_EQ(std::string(error.what()), "搜索已中断");
  }
  FilePlugin plugin;
  const ToolMap tools = plugin.get_tools_map();
  const std::pair<std::string, Json> calls[] = {
      {"search_files", {{"pattern", "*.txt"}}},
      {"search_in_files", {{"pattern", "content"}}},
  };
  for (const auto& [tool, arguments] : calls) {
    SCOPED_TRACE(tool);
    try {
      testing::call_tool(tools, tool, arguments);
      ADD_FAILURE() << "searched on";
    } catch (const std::exception& error) {
      // Through the tools the error is judged by its classification: a cancelled search belongs to
      // the first group and keeps its message.
      const ClassifiedError classified = classify_error(error);
      EXPECT_TRUE(classified.first_group);
      EXPECT_EQ(classified.message, "搜索已中断");
    }
  }
}

// pathlib's glob and rglob in Python 3.11 walk the same way where no match leaves the workspace.
TEST_F(WorkspaceSearchTest, AgreesWithPathlibOnPatternsThatStayInside) {
  const std::vector<std::string> patterns = {
      "*",     "*.txt",   "*.log", "sub/*", "**/*.md", "*/*",        "**",         "?",      "[a-b]*",
      "[!.]*", "s*/d*/*", "*/.*",  ".*",    "**/.*",   "link_dir/*", "*/**/*.txt", "数据/*", "**/deep/*"};
  // The script takes each pattern with True, then False, and the loops below must keep that order
  // because results are read by a running index. is_file drops the directories pathlib returns.
  // Python sorts by code point and sorted() by byte, and for UTF-8 the two orders agree.
  const Json expected = testing::run_python_oracle(
      "import json, pathlib, sys\n"
      "base, patterns = json.load(sys.stdin)\n"
      "root = pathlib.Path(base)\n"
      "out = []\n"
      "for pattern in patterns:\n"
      "    for recursive in (True, False):\n"
      "        found = root.rglob(pattern) if recursive else root.glob(pattern)\n"
      "        out.append(sorted(str(p.relative_to(root)) for p in found if p.is_file()))\n"
      "print(json.dumps(out))\n",
      Json::array({sandbox_.workspace().string(), patterns}));
  std::size_t index = 0;
  for (const std::string& pattern : patterns) {
    for (const bool recursive : {true, false}) {
      SCOPED_TRACE(pattern + (recursive ? " recursive" : ""));
      EXPECT_EQ(Json(sorted(found(pattern, recursive))), expected[index++]);
    }
  }
}

}  // namespace
}  // namespace quorvel
