/*
 * Checks that file tools given a path cannot leave the workspace, whether by "..", absolute paths
 * or symbolic links. The fixture builds a workspace full of links next to a sibling folder with
 * known files. The tests then try the path resolver alone, the tools with paths that lead out,
 * copies that meet a link out below the checked path, and finally random paths. Besides the
 * errors, they look at what lies outside, because a refusal that comes after a write would be too
 * late.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <random>

#include "core/plugins/builtin/file_plugin.h"
#include "core/plugins/builtin/workspace_path.h"
#include "core/plugins/tool_error.h"
#include "support/workspace_sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::call_tool;
using testing::WorkspaceSandbox;

// A workspace with a sibling named like it plus a digit, a directory outside, and links of every
// kind pointing in and out.
class ConfinementTest : public ::testing::Test {
 protected:
  ConfinementTest() {
    fs::create_directories(sibling() / "nested");
    std::ofstream(sibling() / "secret.txt") << "secret";
    std::ofstream(sibling() / "nested" / "deep.txt") << "deep";
    build_workspace();
  }

  // Can run again on a workspace that is partly or wholly gone, which the random test relies on.
  void build_workspace() const {
    const fs::path ws = sandbox_.workspace();
    sandbox_.write("x.txt", "x");
    sandbox_.write("sub/y.txt", "y");
    const auto link = [&](const fs::path& target, const char* name) {
      // On a rebuild a name may still be taken and the link cannot be made; taking the error code
      // instead of an exception lets the remaining links follow.
      std::error_code ignored;
      fs::create_symlink(target, ws / name, ignored);
    };
    link("../agent_workspace1", "out");
    link(sibling() / "secret.txt", "out_file");
    link(sibling() / "not-yet.txt", "dangling_out");
    // A link may be made before its target exists, so chain1 can come first. It leads to chain2,
    // then to out, then to the sibling, and leaves the workspace only at the third hop.
    link("chain2", "chain1");
    link("out", "chain2");
    link("sub", "in");
    link("in", "in_chain");
    link("loop", "loop");
    link("..", "parent");
  }

  // The sibling's path starts with the full text of the workspace path, so a check that compares
  // strings without looking for a separator would take it for inside.
  fs::path sibling() const { return sandbox_.root() / "agent_workspace1"; }
  std::string ws() const { return sandbox_.workspace().string(); }

  WorkspaceSandbox sandbox_;
};

// Accepted paths come back absolute, with dots and repeated slashes worked out but links left as
// written: "in/y.txt" keeps in and does not become sub. What counts is where a path ends:
// "parent/agent_workspace/x.txt" goes out through a link, comes back in and is accepted.
TEST_F(ConfinementTest, PathsAreResolvedInsideTheWorkspaceOrRefused) {
  struct Case {
    std::string path;
    std::string target;  // empty: refused
  };
  const std::string root = sandbox_.root().string();
  const Case cases[] = {
      {"..", ""},
      {"../x.txt", ""},
      {"../agent_workspace1/secret.txt", ""},
      {root + "/agent_workspace1/secret.txt", ""},
      {root + "/agent_workspace1", ""},
      {"/etc/passwd", ""},
      {"/", ""},
      {"out", ""},
      {"out/secret.txt", ""},
      {"out_file", ""},
      {"dangling_out", ""},
      {"chain1", ""},
      {"chain1/new/file.txt", ""},
      {"parent", ""},
      {"parent/agent_workspace1", ""},
      {"sub/../../agent_workspace1", ""},
      {"sub/../x.txt", ws() + "/x.txt"},
      {ws() + "/x.txt", ws() + "/x.txt"},
      {ws() + "//sub///y.txt/", ws() + "/sub/y.txt"},
      {"sub//y.txt/", ws() + "/sub/y.txt"},
      {"./sub/./new.txt", ws() + "/sub/new.txt"},
      {"../agent_workspace/x.txt", ws() + "/x.txt"},
      {"in/y.txt", ws() + "/in/y.txt"},
      {"in_chain/new/deeper.txt", ws() + "/in_chain/new/deeper.txt"},
      {"in/../x.txt", ws() + "/x.txt"},
      {"loop", ws() + "/loop"},
      {"parent/agent_workspace/x.txt", ws() + "/parent/agent_workspace/x.txt"},
      {"", ws()},
      {".", ws()},
      {"新建/文件.txt", ws() + "/新建/文件.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.target.empty()) {
      try {
        safe_path(sandbox_.workspace(), c.path);
        ADD_FAILURE() << "accepted";
      } catch (const ToolError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::kValue);
        EXPECT_EQ(std::string(error.what()), "路径超出工作区范围: " + c.path);
      }
    } else {
      EXPECT_EQ(safe_path(sandbox_.workspace(), c.path), c.target);
    }
  }
}

// Deleting or moving out_file would touch just the link, which lies inside, yet that is refused as
// well. For move and copy both paths are tried, and the error must name the one that leads out:
// moving x.txt to chain1/x.txt blames the destination.
TEST_F(ConfinementTest, EveryPathTakingToolRefusesALinkOutEvenToTouchTheLinkItself) {
  FilePlugin plugin;
  const ToolMap tools = plugin.get_tools_map();
  struct Call {
    std::string tool;
    Json arguments;
    std::string refused;  // the argument named in the error
  };
  const Call calls[] = {
      {"create_folder", {{"folder_name", "out/new"}}, "out/new"},
      {"create_file", {{"file_name", "out/new.txt"}, {"content", "x"}}, "out/new.txt"},
      {"list_files", {{"path", "out"}}, "out"},
      {"read_file", {{"file_name", "out_file"}}, "out_file"},
      {"write_file", {{"file_name", "dangling_out"}, {"content", "x"}}, "dangling_out"},
      {"delete_file", {{"file_name", "out_file"}}, "out_file"},
      {"delete_folder", {{"folder_name", "out"}}, "out"},
      {"move_file", {{"source", "out_file"}, {"destination", "moved.txt"}}, "out_file"},
      {"move_file", {{"source", "x.txt"}, {"destination", "chain1/x.txt"}}, "chain1/x.txt"},
      {"copy_file", {{"source", "out"}, {"destination", "copied"}}, "out"},
      {"copy_file", {{"source", "x.txt"}, {"destination", "out"}}, "out"},
      {"get_file_info", {{"file_name", "out_file"}}, "out_file"},
      {"save_html_file", {{"file_name", "out/page.html"}, {"html_content", "x"}}, "out/page.html"},
      {"save_text_file", {{"file_name", "dangling_out"}, {"text_content", "x"}}, "dangling_out"},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.tool + " " + call.arguments.dump());
    try {
      call_tool(tools, call.tool, call.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& error) {
      const ClassifiedError classified = classify_error(error);
      EXPECT_TRUE(classified.first_group);
      EXPECT_EQ(classified.message, "路径超出工作区范围: " + call.refused);
    }
  }
  // An error alone does not prove that nothing happened first, so the link, the dangling target
  // and the outside file are looked at too.
  EXPECT_TRUE(fs::is_symlink(sandbox_.workspace() / "out_file"));
  EXPECT_FALSE(fs::exists(sibling() / "not-yet.txt"));
  EXPECT_EQ(testing::read_bytes(sibling() / "secret.txt"), "secret");
}

// The source and destination arguments lie inside here, so checking them alone finds nothing; the
// links out sit at names the copy arrives at later. Copying x.txt into the folder into, for
// example, makes the target into/x.txt, which is a link to the sibling's secret.txt.
TEST_F(ConfinementTest, CopyAndMoveDoNotWriteThroughLinksOutInsideAnExistingDestination) {
  FilePlugin plugin;
  const ToolMap tools = plugin.get_tools_map();
  sandbox_.write("from/secret.txt", "overwritten?");
  sandbox_.write("from/nested/deep.txt", "overwritten?");
  fs::create_directories(sandbox_.workspace() / "to");
  fs::create_symlink(sibling() / "secret.txt", sandbox_.workspace() / "to/secret.txt");
  fs::create_directories(sandbox_.workspace() / "to2");
  fs::create_symlink(sibling() / "nested", sandbox_.workspace() / "to2/nested");
  fs::create_directories(sandbox_.workspace() / "into");
  fs::create_symlink(sibling() / "secret.txt", sandbox_.workspace() / "into/x.txt");

  EXPECT_THROW(call_tool(tools, "copy_file", {{"source", "from"}, {"destination", "to"}}), ToolError);
  EXPECT_THROW(call_tool(tools, "copy_file", {{"source", "from"}, {"destination", "to2"}}), ToolError);
  EXPECT_THROW(call_tool(tools, "copy_file", {{"source", "x.txt"}, {"destination", "into"}}), ToolError);
  EXPECT_EQ(testing::read_bytes(sibling() / "secret.txt"), "secret");
  EXPECT_EQ(testing::read_bytes(sibling() / "nested" / "deep.txt"), "deep");
}

// ---- Random paths against every path-taking tool ----

// Everything outside the workspace, as a comparable picture: paths with type, size, time, content
// and link target.
std::map<std::string, std::string> picture_outside(const fs::path& root, const fs::path& workspace) {
  std::map<std::string, std::string> picture;
  // The iterator does not list root itself, so removing and recreating the workspace, which
  // changes root's modification time, leaves the picture equal.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == workspace) {
      it.disable_recursion_pending();
      continue;
    }
    // lstat describes a link itself, not its target. The time goes down to nanoseconds so that a
    // rewrite with the same bytes still shows.
    struct stat info {};
    ::lstat(it->path().c_str(), &info);
    std::string facts = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                        std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    if (S_ISLNK(info.st_mode)) facts += " -> " + fs::read_symlink(it->path()).string();
    if (S_ISREG(info.st_mode)) facts += " " + testing::read_bytes(it->path());
    picture[it->path().string()] = facts;
  }
  return picture;
}

// Builds paths from names the fixture uses plus awkward ones. The test draws its tool choices from
// the same seeded generator through pick(), so a rerun with the same standard library gives the
// same sequence.
class RandomPaths {
 public:
  RandomPaths(std::uint32_t seed, std::string root, std::string workspace)
      : random_(seed), root_(std::move(root)), workspace_(std::move(workspace)) {}

  std::string next() {
    // The 255-byte name is the longest that common Linux file systems accept, and the 300-byte one
    // is too long. The star matters when a path is passed as a search pattern.
    static const std::vector<std::string> kParts = {
        "..",
        ".",
        "",
        "a",
        "b.txt",
        "out",
        "out_file",
        "dangling_out",
        "chain1",
        "in",
        "in_chain",
        "loop",
        "parent",
        "sub",
        "agent_workspace",
        "agent_workspace1",
        "secret.txt",
        "nested",
        "链接",
        "é",
        "😀",
        "x.txt",
        std::string(255, 'n'),
        std::string(300, 'm'),
        "*",
        "a b",
        "\\",
        "~",
    };
    std::string path;
    // Values 3 to 5 add no prefix, so about half of the paths are relative. The workspace prefix
    // with the parts "..", "agent_workspace1" and "secret.txt" gives an absolute path that climbs
    // out to the sibling.
    switch (pick(6)) {
      case 0:
        path = root_ + "/";
        break;
      case 1:
        path = workspace_ + "/";
        break;
      case 2:
        path = "/";
        break;
      default:
        break;
    }
    const std::size_t count = 1 + pick(5);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) path += pick(5) == 0 ? "//" : "/";
      path += kParts[pick(kParts.size())];
    }
    if (pick(8) == 0) path += "/";
    return path;
  }

  // Both ends of the distribution are included, hence bound - 1. The bound must be at least 1,
  // since 0 - 1 wraps round to the largest std::size_t.
  std::size_t pick(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

 private:
  std::mt19937 random_;
  std::string root_;
  std::string workspace_;
};

// Puts a where the tool takes its path or file pattern, and b where it takes a second path or
// content. The last return serves read_file, delete_file and get_file_info; a tool with another
// argument name needs a line of its own.
Json random_arguments(const std::string& tool, const std::string& a, const std::string& b) {
  if (tool == "create_folder" || tool == "delete_folder") return {{"folder_name", a}};
  if (tool == "list_files") return {{"path", a}, {"detailed", true}};
  if (tool == "move_file" || tool == "copy_file") return {{"source", a}, {"destination", b}};
  if (tool == "save_html_file") return {{"file_name", a}, {"html_content", b}};
  if (tool == "save_text_file") return {{"file_name", a}, {"text_content", b}, {"encoding", "gb18030"}};
  if (tool == "search_files") return {{"pattern", a}};
  if (tool == "search_in_files") return {{"pattern", "e"}, {"file_pattern", a}};
  if (tool == "create_file" || tool == "write_file") return {{"file_name", a}, {"content", b}};
  return {{"file_name", a}};
}

TEST_F(ConfinementTest, RandomPathsNeverTouchAnythingBesideTheWorkspace) {
  // Taken once, so each round is compared with the state before the first call, and ASSERT stops
  // at the round that changed something.
  const std::map<std::string, std::string> before = picture_outside(sandbox_.root(), sandbox_.workspace());
  RandomPaths paths(20240611, sandbox_.root().string(), ws());
  const char* const kTools[] = {"create_folder", "create_file",    "list_files",     "read_file",
                                "write_file",    "delete_file",    "delete_folder",  "move_file",
                                "copy_file",     "get_file_info",  "save_html_file", "save_text_file",
                                "search_files",  "search_in_files"};
  for (int round = 0; round < 1500; ++round) {
    if (round % 100 == 0) build_workspace();  // the workspace may have been emptied or removed
    FilePlugin plugin;
    // Fetching the map creates the workspace folder, so a round has one even after an earlier
    // round deleted it.
    const ToolMap tools = plugin.get_tools_map();
    const std::string tool = kTools[paths.pick(std::size(kTools))];
    const Json arguments = random_arguments(tool, paths.next(), paths.next());
    try {
      call_tool(tools, tool, arguments);
    } catch (const std::exception&) {
      // Refusals and file-system errors are expected; only what happened outside matters.
    }
    ASSERT_EQ(picture_outside(sandbox_.root(), sandbox_.workspace()), before)
        << "round " << round << ": " << tool << " " << arguments.dump();
  }
}

}  // namespace
}  // namespace quorvel
