#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "core/plugins/builtin/file_plugin.h"
#include "support/link_flipper.h"
#include "support/workspace_sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::call_tool;
using testing::read_bytes;
using testing::WorkspaceSandbox;

const std::string kSentinelText = "SENTINEL-CONTENT";

// Every entry below `folder` with its type, size, modification time, content and link target.
std::map<std::string, std::string> picture_of(const fs::path& folder) {
  std::map<std::string, std::string> picture;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string facts = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                        std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    if (S_ISREG(info.st_mode)) facts += " " + read_bytes(entry.path());
    picture[entry.path().string()] = facts;
  }
  return picture;
}

// Whether a copy or move brought what only the sentinel folder holds into the workspace.
bool workspace_holds_sentinel_data(const fs::path& workspace) {
  for (const char* destination : {"copied.txt", "moved.txt", "copied_dir/inner.txt"}) {
    const fs::path file = workspace / destination;
    if (fs::is_regular_file(file) && read_bytes(file).find(kSentinelText) != std::string::npos) return true;
  }
  return false;
}

// The link "flip" in the workspace keeps turning between the folder "real" inside and the folder
// "sentinel" beside the workspace. A tool checks the path while it points in and works on it a
// moment later: whatever the timing, the sentinel folder stays untouched and nothing of it reaches
// the model or the workspace.
class FileLinkRaceTest : public ::testing::Test {
 protected:
  FileLinkRaceTest() {
    const fs::path sentinel = sandbox_.root() / "sentinel";
    fs::create_directories(sentinel / "sub");
    std::ofstream(sentinel / "secret.txt") << kSentinelText;
    std::ofstream(sentinel / "sentinel-only.txt") << kSentinelText;
    std::ofstream(sentinel / "sub" / "inner.txt") << kSentinelText;
    restore_inside();
  }

  void restore_inside() const {
    sandbox_.write("real/secret.txt", "inside");
    sandbox_.write("real/sub/inner.txt", "inside");
    sandbox_.write("x.txt", "x");
  }

  WorkspaceSandbox sandbox_;
};

TEST_F(FileLinkRaceTest, NoToolReachesTheSentinelFolderThroughAFlippingLink) {
  struct Call {
    std::string tool;
    Json arguments;
  };
  const Call calls[] = {
      {"read_file", {{"file_name", "flip/secret.txt"}}},
      {"read_file", {{"file_name", "flip/sub/inner.txt"}}},
      {"write_file", {{"file_name", "flip/secret.txt"}, {"content", "overwritten"}}},
      {"write_file", {{"file_name", "flip/new.txt"}, {"content", "new"}, {"append", true}}},
      {"create_file", {{"file_name", "flip/sub/created.txt"}, {"content", "c"}}},
      {"save_text_file", {{"file_name", "flip/t.txt"}, {"text_content", "t"}}},
      {"save_html_file", {{"file_name", "flip/h"}, {"html_content", "<p>h</p>"}}},
      {"create_folder", {{"folder_name", "flip/made/deeper"}}},
      {"list_files", {{"path", "flip"}, {"detailed", true}}},
      {"get_file_info", {{"file_name", "flip/secret.txt"}}},
      {"delete_file", {{"file_name", "flip/secret.txt"}}},
      {"delete_folder", {{"folder_name", "flip/sub"}}},
      {"copy_file", {{"source", "flip/secret.txt"}, {"destination", "copied.txt"}}},
      {"copy_file", {{"source", "flip/sub"}, {"destination", "copied_dir"}}},
      {"copy_file", {{"source", "x.txt"}, {"destination", "flip/x_copy.txt"}}},
      {"move_file", {{"source", "flip/secret.txt"}, {"destination", "moved.txt"}}},
      {"move_file", {{"source", "x.txt"}, {"destination", "flip/x_moved.txt"}}},
      {"search_files", {{"pattern", "flip/*"}}},
      {"search_in_files", {{"pattern", "CONTENT"}, {"file_pattern", "flip/**/*"}}},
  };
  const fs::path sentinel = sandbox_.root() / "sentinel";
  // Only the sentinel's files have this size; a listing or file information must not show it.
  const std::string sentinel_size = " " + std::to_string(kSentinelText.size()) + " bytes";
  const std::map<std::string, std::string> before = picture_of(sentinel);
  FilePlugin plugin;
  const ToolMap tools = plugin.get_tools_map();
  const testing::LinkFlipper flipper(sandbox_.workspace() / "flip", "real", "../sentinel");
  ASSERT_TRUE(flipper.wait_for_turns(2));

  for (const Call& call : calls) {
    SCOPED_TRACE(call.tool + " " + call.arguments.dump());
    for (int attempt = 0; attempt < 200; ++attempt) {
      restore_inside();
      std::string said;
      try {
        said = call_tool(tools, call.tool, call.arguments);
      } catch (const std::exception& error) {
        said = error.what();  // the confinement error, when the check saw the link pointing out
      }
      ASSERT_EQ(said.find("SENTINEL"), std::string::npos) << "attempt " << attempt << ": " << said;
      ASSERT_EQ(said.find("sentinel-only"), std::string::npos) << "attempt " << attempt << ": " << said;
      ASSERT_EQ(said.find(sentinel_size), std::string::npos) << "attempt " << attempt << ": " << said;
      ASSERT_FALSE(workspace_holds_sentinel_data(sandbox_.workspace())) << "attempt " << attempt;
    }
    ASSERT_EQ(picture_of(sentinel), before);
  }
}

}  // namespace
}  // namespace quorvel
