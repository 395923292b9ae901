#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/version.h"
#include "support/child_process.h"
#include "support/scripted_chat_server.h"
#include "support/tall_page_server.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Reply;
using testing::ScriptedChatServer;
using testing::TempDir;

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The build installed into a prefix of its own, as a package lays it out, once for the suite.
class InstalledTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = std::make_unique<TempDir>();
    ChildProcess install(
        {QUORVEL_CMAKE_COMMAND, "--install", QUORVEL_BUILD_DIR, "--prefix", prefix_->path().string()}, {},
        prefix_->path());
    ASSERT_EQ(install.wait(120s), 0) << install.err();
  }
  static void TearDownTestSuite() { prefix_.reset(); }

  static fs::path prefix() { return prefix_->path(); }

  // The user's own directories, none of them beside the programs.
  std::map<std::string, std::string> environment() const {
    return {{"HOME", (user_.path() / "home").string()},
            {"XDG_CONFIG_HOME", config_home().string()},
            {"QUORVEL_DATA_DIR", (user_.path() / "data").string()},
            {"QUORVEL_API_KEY", "sk-installed"},
            {"QUORVEL_API_URL", "http://127.0.0.1:9/chat/completions"},
            {"QT_QPA_PLATFORM", "offscreen"}};
  }

  fs::path config_home() const { return user_.path() / "config"; }

  // What an installed program must never leave beside itself.
  void expect_nothing_written_beside_the_programs() const {
    for (const char* name : {"config.json", "permissions.json", "mcp.json", "model_options.json"}) {
      EXPECT_FALSE(fs::exists(prefix() / "bin" / name)) << name;
      EXPECT_FALSE(fs::exists(prefix() / "share" / "quorvel" / name)) << name;
    }
  }

  TempDir user_;
  TempDir work_;

 private:
  static std::unique_ptr<TempDir> prefix_;
};

std::unique_ptr<TempDir> InstalledTest::prefix_;

TEST_F(InstalledTest, BothProgramsTellTheProjectVersion) {
  for (const std::string program : {"quorvel", "quorvel-cli"}) {
    ChildProcess child({(prefix() / "bin" / program).string(), "--version"}, environment(), work_.path());
    EXPECT_EQ(child.wait(60s), 0) << child.err();
    EXPECT_EQ(child.out(), program + " " + kVersionText + "\n");
  }
}

TEST_F(InstalledTest, TheCliFindsItsPluginsInShareAndItsSettingsUnderXdgConfigHome) {
  ScriptedChatServer server;
  // The settings the user saved earlier, where an installed program keeps them.
  user_.write("config/quorvel/config.json",
              R"({"api_url": ")" + server.url() +
                  R"(", "model_name": "installed-model", "custom_plugin_paths": []})");
  server.enqueue(Reply::text("whole"));
  server.enqueue(Reply::sse_pieces({"装好了"}));
  ChildProcess cli({(prefix() / "bin" / "quorvel-cli").string(), "--verbose", "你好"}, environment(),
                   work_.path());
  ASSERT_EQ(cli.wait(60s), 0) << cli.err();
  EXPECT_EQ(cli.out(), "装好了\n");
  const fs::path plugins = prefix() / "share" / "quorvel" / "plugins";
  EXPECT_NE(cli.err().find("🔍 正在扫描插件目录: " + plugins.string()), std::string::npos) << cli.err();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].json()["model"], "installed-model");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-installed");
  std::vector<std::string> tools;
  const auto offered = requests[0].json()["tools"];
  for (const auto& tool : offered) tools.push_back(tool["function"]["name"]);
  EXPECT_NE(std::find(tools.begin(), tools.end(), "read_file"), tools.end());
  expect_nothing_written_beside_the_programs();
}

// share/quorvel is read-only for an installed program, so a page's picture lands in the user's data
// directory.
TEST_F(InstalledTest, APageScreenshotGoesToTheDataDirectory) {
  ScriptedChatServer server;
  const testing::TallPageServer page(600);
  server.enqueue(Reply::tool_calls(Json::array(
      {testing::tool_call("c1", "screenshot_url", {{"url", page.url()}, {"file_path", "page.png"}})})));
  server.enqueue(Reply::text("截好了"));
  server.enqueue(Reply::sse_pieces({"截好了"}));
  auto env = environment();
  env["QUORVEL_API_URL"] = server.url();
  ChildProcess cli({(prefix() / "bin" / "quorvel-cli").string(), "--yes", "截图"}, env, work_.path());
  ASSERT_EQ(cli.wait(120s), 0) << cli.err();
  const fs::path picture = user_.path() / "data" / "agent_workspace" / "page.png";
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[1].json()["messages"].back()["content"], "✅ 截图已保存: " + picture.string());
  EXPECT_TRUE(fs::is_regular_file(picture));
  EXPECT_FALSE(fs::exists(prefix() / "share" / "agent_workspace"));
}

// The window starts from the installed layout, with its pictures, and makes the settings directory
// for the user alone.
TEST_F(InstalledTest, TheWindowStartsAndMakesAPrivateSettingsDirectory) {
  const fs::path shots = work_.path() / "shots";
  ChildProcess gui({(prefix() / "bin" / "quorvel").string(), "--screenshot", shots.string()}, environment(),
                   work_.path());
  ASSERT_EQ(gui.wait(120s), 0) << gui.err();
  EXPECT_TRUE(fs::exists(shots / "main_window.png"));
  EXPECT_EQ(gui.err().find("❌"), std::string::npos) << gui.err();
  ASSERT_TRUE(fs::is_directory(config_home() / "quorvel"));
  EXPECT_EQ(mode_of(config_home()), 0700U);
  EXPECT_EQ(mode_of(config_home() / "quorvel"), 0700U);
  expect_nothing_written_beside_the_programs();
}

}  // namespace
}  // namespace quorvel
