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
// The review screenshots pass no login gate, so a deployment's password keeps them from being taken;
// what the program does not know on its command line (a launcher's "%U") does not stop it.
TEST(StartupSecrets, ScreenshotModeRunsOnlyWithoutAPasswordAndIgnoresUnknownArguments) {
  struct Case {
    std::string label;
    std::vector<std::string> arguments;  // DIR stands for the screenshot folder
    std::string password;
    int status;
    bool screenshots;
    std::string said;  // on stderr
  };
  const Case cases[] = {
      {"password set",
       {"--screenshot", "DIR"},
       kPassword,
       2,
       false,
       "已设置登录密码 (QUORVEL_LOGIN_PASSWORD)：截图模式没有登录验证，不能在设置了密码时运行"},
      {"launcher's placeholder",
       {"%U", "--screenshot", "DIR"},
       "",
       0,
       true,
       "⚠️ 忽略未知的命令行参数: %U"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir install_dir;
    TempDir work;
    const fs::path shots = work.path() / "shots";
    std::vector<std::string> argv = {install_program_copy(install_dir, QUORVEL_GUI_PATH).string()};
    for (const std::string& argument : c.arguments)
      argv.push_back(argument == "DIR" ? shots.string() : argument);
    ChildProcess gui(argv,
                     {{"QT_QPA_PLATFORM", "offscreen"},
                      {"QUORVEL_API_KEY", kKey},
                      {"QUORVEL_LOGIN_PASSWORD", c.password},
                      {"QUORVEL_API_URL", "http://127.0.0.1:9/chat/completions"}},
                     work.path());
    EXPECT_EQ(gui.wait(120s), c.status) << gui.err();
    EXPECT_EQ(fs::exists(shots / "main_window.png"), c.screenshots);
    EXPECT_NE(gui.err().find(c.said), std::string::npos) << gui.err();
    for (const std::string& output : {gui.out(), gui.err()}) {
      EXPECT_EQ(output.find(kKey), std::string::npos);
      EXPECT_EQ(output.find(kPassword), std::string::npos);
    }
  }
}
#endif

}  // namespace
}  // namespace quorvel
