#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program_copy.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::install_program_copy;
using testing::Reply;
using testing::ScriptedChatServer;
using testing::TempDir;

namespace fs = std::filesystem;

constexpr const char* kKey = "sk-secret-5820";
constexpr const char* kPassword = "pw-secret-9137";

TEST(StartupSecrets, TheShellAToolStartsSeesNeitherTheKeyNorThePassword) {
  TempDir install_dir;
  TempDir work;
  ScriptedChatServer server;
  server.enqueue(
      Reply::tool_calls(Json::array({testing::tool_call("c1", "execute_shell", {{"command", "env"}})})));
  server.enqueue(Reply::text("done"));
  server.enqueue(Reply::sse_pieces({"done"}));
  ChildProcess cli(
      {install_program_copy(install_dir, QUORVEL_CLI_PATH).string(), "show env"},
      {{"QUORVEL_API_KEY", kKey}, {"QUORVEL_LOGIN_PASSWORD", kPassword}, {"QUORVEL_API_URL", server.url()}},
      work.path());
  EXPECT_EQ(cli.wait(60s), 0) << cli.err();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kKey);
  const std::string shell_saw = requests[1].json()["messages"].back()["content"].get<std::string>();
  EXPECT_NE(shell_saw.find("QUORVEL_API_URL=" + server.url()), std::string::npos) << shell_saw;
  EXPECT_EQ(shell_saw.find(kKey), std::string::npos);
  EXPECT_EQ(shell_saw.find(kPassword), std::string::npos);
  EXPECT_EQ(shell_saw.find("QUORVEL_API_KEY"), std::string::npos);
  EXPECT_EQ(shell_saw.find("QUORVEL_LOGIN_PASSWORD"), std::string::npos);
}

#ifdef QUORVEL_GUI_PATH
// The review screenshots are taken without the gate, even where the deployment sets a password.
TEST(StartupSecrets, ScreenshotModeIsNotHeldAtTheLoginWindow) {
  TempDir install_dir;
  TempDir work;
  const fs::path shots = work.path() / "shots";
  ChildProcess gui(
      {install_program_copy(install_dir, QUORVEL_GUI_PATH).string(), "--screenshot", shots.string()},
      {{"QT_QPA_PLATFORM", "offscreen"},
       {"QUORVEL_API_KEY", kKey},
       {"QUORVEL_LOGIN_PASSWORD", kPassword},
       {"QUORVEL_API_URL", "http://127.0.0.1:9/chat/completions"}},
      work.path());
  EXPECT_EQ(gui.wait(120s), 0) << gui.err();
  EXPECT_TRUE(fs::exists(shots / "main_window.png"));
  for (const std::string& output : {gui.out(), gui.err()}) {
    EXPECT_EQ(output.find(kKey), std::string::npos);
    EXPECT_EQ(output.find(kPassword), std::string::npos);
  }
}
#endif

}  // namespace
}  // namespace quorvel
