#include "core/plugins/builtin/workspace_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "core/plugins/builtin/file_system.h"
#include "support/link_flipper.h"
#include "support/workspace_sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::WorkspaceSandbox;

// A workspace whose links lead in and out in every way a lookup can meet them, with a folder
// beside it that must never be reached.
class WorkspaceRootTest : public ::testing::TestWithParam<LinkLookup> {
 protected:
  // A relative target counts from the folder that holds the link: "parent" leads to the sandbox
  // root, which is outside, while "sub/up" leads from sub back to the workspace. "alias" lies
  // beside the workspace and points into it.
  WorkspaceRootTest() {
    sandbox_.write("x.txt", "x");
    sandbox_.write("sub/y.txt", "y");
    std::ofstream(outside() / "secret.txt") << "secret";
    link("sub", "in");
    link(ws() + "/sub", "abs_in");
    link("..", "parent");
    link("..", "sub/up");
    link("../outside", "out");
    link(outside().string() + "/secret.txt", "abs_out");
    // The targets of this link and the next do not exist yet. Opening such a link with O_CREAT
    // makes the file at its far end, so a refusal has to come before the creation.
    link("../outside/made.txt", "dangling_out");
    link("sub/made.txt", "dangling_in");
    link("loop", "loop");
    fs::create_symlink("agent_workspace", sandbox_.root() / "alias");
  }

  // Creates the folder on demand, which lets the constructor write into it before anything else
  // has made it.
  fs::path outside() const {
    const fs::path folder = sandbox_.root() / "outside";
    fs::create_directories(folder);
    return folder;
  }
  std::string ws() const { return sandbox_.workspace().string(); }
  void link(const std::string& target, const std::string& name) const {
    fs::create_symlink(target, sandbox_.workspace() / name);
  }
  WorkspaceRoot root() const { return WorkspaceRoot(ws(), GetParam()); }

  // What opening `path` gives: the bytes read, "outside", or the error number.
  std::string open_outcome(const std::string& path, int flags) const {
    try {
      const UniqueFd file = root().open(path, flags, 0644);
      if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_DIRECTORY) != 0) return "opened";
      char buffer[64];
      const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
      return std::string(buffer, static_cast<std::size_t>(got > 0 ? got : 0));
    } catch (const OutsideWorkspace& escape) {
      // The exception has to carry the path as the caller gave it, not a resolved one.
      EXPECT_EQ(escape.path(), path);
      return "outside";
    } catch (const FileSystemError& error) {
      return "errno " + std::to_string(error.code().value());
    }
  }

  WorkspaceSandbox sandbox_;
};

TEST_P(WorkspaceRootTest, LookupsFollowLinksThatStayInsideAndRefuseTheOthers) {
  struct Case {
    std::string path;  // relative ones under the workspace
    int flags;
    std::string outcome;
  };
  const std::string root_dir = sandbox_.root().string();
  // What counts is where the lookup ends. "parent/agent_workspace/x.txt" steps out and comes back,
  // and the path over "alias" begins outside, yet both open; "parent/outside/secret.txt" ends
  // outside and is refused. A link to itself, a missing folder and a file used as a folder keep
  // their ordinary error numbers.
  const Case cases[] = {
      {"x.txt", O_RDONLY, "x"},
      {"in/y.txt", O_RDONLY, "y"},
      {"abs_in/y.txt", O_RDONLY, "y"},
      {"parent/agent_workspace/x.txt", O_RDONLY, "x"},
      {"sub/up/x.txt", O_RDONLY, "x"},
      {root_dir + "/alias/sub/y.txt", O_RDONLY, "y"},
      {"", O_RDONLY | O_DIRECTORY, "opened"},
      {"dangling_in", O_WRONLY | O_CREAT, "opened"},
      {"out", O_RDONLY | O_DIRECTORY, "outside"},
      {"out/secret.txt", O_RDONLY, "outside"},
      {"abs_out", O_RDONLY, "outside"},
      {"parent", O_RDONLY | O_DIRECTORY, "outside"},
      {"parent/outside/secret.txt", O_RDONLY, "outside"},
      {"dangling_out", O_WRONLY | O_CREAT, "outside"},
      {"out/made.txt", O_WRONLY | O_CREAT, "outside"},
      {root_dir + "/outside/secret.txt", O_RDONLY, "outside"},
      {"loop", O_RDONLY, "errno " + std::to_string(ELOOP)},
      {"missing/x.txt", O_RDONLY, "errno " + std::to_string(ENOENT)},
      {"x.txt/y", O_RDONLY, "errno " + std::to_string(ENOTDIR)},
  };
  for (const Case& c : cases) {
    const std::string path = c.path.starts_with('/') ? c.path : ws() + "/" + c.path;
    SCOPED_TRACE(path);
    EXPECT_EQ(open_outcome(path, c.flags), c.outcome);
  }
  EXPECT_TRUE(fs::exists(sandbox_.workspace() / "sub/made.txt"));
  EXPECT_FALSE(fs::exists(outside() / "made.txt"));
}

// With false as the last argument the final link stays unresolved while links before it are still
// followed, so "in/up" is the entry "up". With true it resolves to the workspace, whose entry then
// has an empty name. In the same way status can look at "abs_out" as a link although its target is
// refused.
TEST_P(WorkspaceRootTest, AFinalLinkIsLocatedItselfUnlessFollowed) {
  const WorkspaceRoot::Entry link = root().locate(ws() + "/in/up", false);
  EXPECT_EQ(link.name, "up");
  const WorkspaceRoot::Entry workspace = root().locate(ws(), false);
  EXPECT_EQ(workspace.name, "agent_workspace");
  EXPECT_EQ(root().locate(ws() + "/in/up", true).name, "");  // the workspace itself, reached by ".."
  EXPECT_THROW(root().locate(ws() + "/parent", true), OutsideWorkspace);
  EXPECT_EQ(root().status(ws() + "/abs_out", false).has_value(), true);
  EXPECT_THROW(root().status(ws() + "/abs_out", true), OutsideWorkspace);
}

// Far beyond what one system call may name: openat2 gives up, the walk does not.
TEST_P(WorkspaceRootTest, PathsLongerThanTheSystemLimitAreWalked) {
  // A name of 200 bytes fits in one path component, and 40 levels add 40 * 201 = 8040 bytes, past
  // the 4096 of PATH_MAX on Linux. The tree therefore has to be made level by level from open
  // descriptors.
  const std::string name(200, 'n');
  int directory = ::open(ws().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = ws();
  for (int level = 0; level < 40; ++level) {
    ASSERT_EQ(::mkdirat(directory, name.c_str(), 0755), 0);
    const int next = ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(directory);
    directory = next;
    path += "/" + name;
  }
  const int leaf = ::openat(directory, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(leaf, "deep", 4), 4);
  ::close(leaf);
  ::close(directory);
  ASSERT_GT(path.size(), static_cast<std::size_t>(PATH_MAX));

  EXPECT_EQ(open_outcome(path + "/leaf.txt", O_RDONLY), "deep");
  remove_tree(root(), ws() + "/" + name);
  EXPECT_FALSE(fs::exists(sandbox_.workspace() / name));
}

// A link turned between a folder of the workspace and one beside it, as fast as it goes: what is
// read is never the outside file, and nothing is created beside the workspace.
TEST_P(WorkspaceRootTest, AFlippingLinkNeverLeadsOut) {
  // Both sides hold the same file names with different contents, so the text that was read tells
  // which side it came from.
  sandbox_.write("real/secret.txt", "inside");
  sandbox_.write("real/deeper/secret.txt", "inside");
  fs::create_directories(outside() / "deeper");
  std::ofstream(outside() / "deeper" / "secret.txt") << "secret";
  const testing::LinkFlipper flipper(sandbox_.workspace() / "flip", "real", "../outside");
  // Without this wait the attempts could be over before the link has turned at all.
  ASSERT_TRUE(flipper.wait_for_turns(2));
  for (int attempt = 0; attempt < 500; ++attempt) {
    for (const char* file : {"/flip/secret.txt", "/flip/deeper/secret.txt"}) {
      const std::string outcome = open_outcome(ws() + file, O_RDONLY);
      EXPECT_TRUE(outcome == "inside" || outcome == "outside" || outcome.starts_with("errno")) << outcome;
    }
    // The outcome is ignored, since creating the file inside and failing are both fine. The checks
    // after the loop look at the outside folder instead.
    open_outcome(ws() + "/flip/made.txt", O_WRONLY | O_CREAT);
    open_outcome(ws() + "/flip/deeper/made.txt", O_WRONLY | O_CREAT);
  }
  EXPECT_FALSE(fs::exists(outside() / "made.txt"));
  EXPECT_FALSE(fs::exists(outside() / "deeper" / "made.txt"));
  EXPECT_EQ(read_bytes(outside() / "secret.txt"), "secret");
}

TEST_P(WorkspaceRootTest, ReadingInChunksHandsOverEveryByteInPiecesOfTheBuffer) {
  struct Case {
    std::size_t size;
    std::size_t buffer;
  };
  const Case cases[] = {{10, 4}, {8, 4}, {4, 4}, {3, 4}, {1, 1}, {0, 4}, {70000, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " / " + std::to_string(c.buffer));
    std::string content;
    for (std::size_t i = 0; i < c.size; ++i) content += static_cast<char>('a' + i % 26);
    sandbox_.write("chunks.txt", content);
    std::vector<char> buffer(c.buffer);
    std::string read;
    std::size_t largest = 0;
    read_file_in_chunks(root(), ws() + "/chunks.txt", buffer, [&](std::string_view piece) {
      read += piece;
      largest = std::max(largest, piece.size());
    });
    EXPECT_EQ(read, content);
    EXPECT_LE(largest, c.buffer);
  }
}

// Files of the kernel's own report a size of 0 and still have bytes, often more than one read gives.
TEST(ReadingInChunks, AFileThatReportsNoSizeIsReadToItsEnd) {
  const std::string maps = read_bytes("/proc/self/maps");
  ASSERT_GT(maps.size(), 64U);
  const WorkspaceRoot proc("/proc/self");
  std::vector<char> buffer(64);
  std::string read;
  read_file_in_chunks(proc, "/proc/self/maps", buffer, [&](std::string_view piece) { read += piece; });
  // The map changes as the process allocates; its first line, the program itself, does not.
  EXPECT_EQ(read.substr(0, read.find('\n')), maps.substr(0, maps.find('\n')));
  EXPECT_GT(read.size(), buffer.size());
}

INSTANTIATE_TEST_SUITE_P(Lookups, WorkspaceRootTest,
                         ::testing::Values(LinkLookup::kKernelFirst, LinkLookup::kWalkOnly),
                         [](const ::testing::TestParamInfo<LinkLookup>& lookup) {
                           return lookup.param == LinkLookup::kKernelFirst ? std::string("Openat2")
                                                                           : std::string("Walk");
                         });

}  // namespace
}  // namespace quorvel
