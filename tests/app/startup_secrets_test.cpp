#include <gtest/gtest.h>
#include <unistd.h>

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

// What the shell saw when quorvel-cli, started with the key and the password, ran each command as
// a tool call of one turn; `prefix` goes before the program (a change of user).
std::vector<std::string> shell_outputs(const std::vector<std::string>& commands,
                                       const std::vector<std::string>& prefix = {}) {
  TempDir install_dir;
  TempDir work;
  ScriptedChatServer server;
  Json calls = Json::array();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    calls.push_back(testing::tool_call("c" + std::to_string(i), "execute_shell", {{"command", commands[i]}}));
  }
  server.enqueue(Reply::tool_calls(calls));
  server.enqueue(Reply::text("done"));
  server.enqueue(Reply::sse_pieces({"done"}));
  std::vector<std::string> argv = prefix;
  argv.push_back(install_program_copy(install_dir, QUORVEL_CLI_PATH).string());
  argv.push_back("show env");
  // What is tried here is the program's own keeping of its secrets, which holds without the guard in
  // front of it: with the guard the tool would not see the program's process at all.
  install_dir.write("bin/permissions.json", R"({"sandbox": "off"})");
  // Another user must be able to reach the program and write the workspace; and its folder, where a
  // build tree keeps its settings only while the user can write there.
  fs::permissions(install_dir.path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(install_dir.path() / "bin", fs::perms::all, fs::perm_options::add);
  fs::permissions(work.path(), fs::perms::all, fs::perm_options::add);
  ChildProcess cli(argv,
                   {{"QUORVEL_API_KEY", kKey},
                    {"QUORVEL_LOGIN_PASSWORD", kPassword},
                    {"QUORVEL_API_URL", server.url()},
                    {"QUORVEL_DATA_DIR", (work.path() / "data").string()}},
                   work.path());
  EXPECT_EQ(cli.wait(60s), 0) << cli.err();
  const auto requests = server.requests();
  EXPECT_EQ(requests.size(), 3U);
  if (requests.size() < 2) return {};
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kKey);
  std::vector<std::string> outputs;
  const Json second_request = requests[1].json();
  for (const Json& message : second_request["messages"]) {
    if (message["role"] == "tool") outputs.push_back(message["content"].get<std::string>());
  }
  EXPECT_EQ(outputs.size(), commands.size());
  return outputs;
}

TEST(StartupSecrets, TheShellAToolStartsSeesNeitherTheKeyNorThePassword) {
  struct Case {
    std::string command;
    std::string proof_of_reading;  // shows the command read what it was meant to
  };
  const Case cases[] = {
      {"env", "QUORVEL_API_URL=http://"},
      {"tr '\\0' '\\n' < /proc/$PPID/environ", "QUORVEL_API_URL=http://"},
      {"tr '\\0' ' ' < /proc/$PPID/cmdline", "show env"},
  };
  std::vector<std::string> commands;
  for (const Case& c : cases) commands.push_back(c.command);
  const std::vector<std::string> outputs = shell_outputs(commands);
  ASSERT_EQ(outputs.size(), std::size(cases));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    const std::string& seen = outputs[i];
    EXPECT_TRUE(seen.starts_with("✅ 执行成功:\n")) << seen;
    EXPECT_NE(seen.find(cases[i].proof_of_reading), std::string::npos) << seen;
    EXPECT_EQ(seen.find(kKey), std::string::npos) << seen;
    EXPECT_EQ(seen.find(kPassword), std::string::npos) << seen;
    EXPECT_EQ(seen.find("QUORVEL_API_KEY"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("QUORVEL_LOGIN_PASSWORD"), std::string::npos) << seen;
  }
}

// The key stays in the program's memory while it runs; a child of the same user must not reach it
// there. Root reads any process, so the run takes an unprivileged user.
TEST(StartupSecrets, AChildOfTheSameUserCannotReadTheProgramsMemory) {
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root without setpriv";
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  const std::vector<std::string> outputs =
      shell_outputs({"id -u; test -r /proc/$PPID/mem && echo mem-open || echo mem-closed",
                     "grep -a -c . /proc/$PPID/environ || echo environ-closed"},
                    prefix);
  ASSERT_EQ(outputs.size(), 2U);
  EXPECT_NE(outputs[0].find("mem-closed"), std::string::npos) << outputs[0];
  EXPECT_EQ(outputs[0].find("\n0\n"), std::string::npos) << "ran as root: " << outputs[0];
  EXPECT_NE(outputs[1].find("environ-closed"), std::string::npos) << outputs[1];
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
                      {"QUORVEL_API_URL", "http://127.0.0.1:9/chat/completions"},
                      {"QUORVEL_DATA_DIR", (work.path() / "data").string()}},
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
