#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <filesystem>

#include "support/child_process.h"
#include "support/program_copy.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/waitable_log.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Reply;
using testing::ScriptedChatServer;
using testing::TempDir;

namespace fs = std::filesystem;

// Each test runs its own copy of quorvel-cli, so the config.json beside it is the test's own.
class CliTest : public ::testing::Test {
 protected:
  CliTest() : cli_path_(testing::install_program_copy(install_, QUORVEL_CLI_PATH)) {}

  const fs::path& cli_path() const { return cli_path_; }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), cli_path().string());
    return std::make_unique<ChildProcess>(
        args,
        std::map<std::string, std::string>{{"QUORVEL_API_KEY", "sk-env"}, {"QUORVEL_API_URL", server_.url()}},
        work_.path(), input);
  }

  TempDir install_;
  TempDir work_;
  ScriptedChatServer server_;
  fs::path cli_path_;
};

TEST_F(CliTest, OneTurnStreamsTheAnswerToStdout) {
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces({"你好", "，世界"}));
  auto cli = start({"问候"});
  EXPECT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_EQ(cli->out(), "你好，世界\n");
  EXPECT_EQ(cli->err(), "");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].json()["messages"][0]["content"], "问候");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-env");
  EXPECT_EQ(requests[0].json()["model"], "deepseek-chat");
}

TEST_F(CliTest, ConfigFileBesideTheProgramOverridesTheEnvironment) {
  install_.write("bin/config.json", R"({"model_name": "my-model", "api_url": ")" + server_.url() +
                                        R"(", "custom_plugin_paths": []})");
  server_.enqueue(Reply::text("a"));
  server_.enqueue(Reply::sse_pieces({"a"}));
  auto cli = std::make_unique<ChildProcess>(
      std::vector<std::string>{cli_path().string(), "hi"},
      std::map<std::string, std::string>{{"QUORVEL_API_KEY", "sk-env"},
                                         {"QUORVEL_API_URL", "http://127.0.0.1:9/"}},
      work_.path());
  EXPECT_EQ(cli->wait(30s), 0) << cli->err();
  ASSERT_EQ(server_.requests().size(), 2U);
  EXPECT_EQ(server_.requests()[0].json()["model"], "my-model");
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer sk-env");
}

TEST_F(CliTest, ACustomPluginListedInTheConfigOffersItsToolsAndRunsThem) {
  const fs::path plugin = work_.write("my tools/shout.py", R"PY(
class Shout(BasePlugin):
    name = "Shout"
    description = "大声说"

    def get_tools_definition(self):
        return [{"type": "function",
                 "function": {"name": "shout", "description": "大声说出文本",
                              "parameters": {"type": "object", "properties": {"text": {"type": "string"}},
                                             "required": ["text"]}}}]

    def get_tools_map(self):
        return {"shout": lambda text: text.upper() + "！"}
)PY");
  install_.write("bin/config.json", Json{{"custom_plugin_paths", {plugin.string()}}}.dump());
  server_.enqueue(Reply::tool_calls(Json::array({testing::tool_call("c1", "shout", {{"text", "hi 你好"}})})));
  server_.enqueue(Reply::text("喊完了"));
  server_.enqueue(Reply::sse_pieces({"喊完了"}));
  // The interpreter lives until exit; under LeakSanitizer its arenas need the pyhost suppressions.
  auto cli = std::make_unique<ChildProcess>(
      std::vector<std::string>{cli_path().string(), "喊一声"},
      std::map<std::string, std::string>{{"QUORVEL_API_KEY", "sk-env"},
                                         {"QUORVEL_API_URL", server_.url()},
                                         {"LSAN_OPTIONS", "suppressions=" QUORVEL_PYHOST_LSAN_SUPPRESSIONS}},
      work_.path());
  EXPECT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_EQ(cli->out(), "喊完了\n");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].json()["tools"].back()["function"]["name"], "shout");
  EXPECT_EQ(requests[1].json()["messages"].back(),
            (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "HI 你好！"}}));
}

TEST_F(CliTest, VerboseWritesEveryLogLineWithTimeAndLevel) {
  server_.enqueue(Reply::text("a"));
  server_.enqueue(Reply::sse_pieces({"a"}));
  auto cli = start({"--verbose", "hi"});
  EXPECT_EQ(cli->wait(30s), 0);
  const RE2 line_form(R"(\[\d\d:\d\d:\d\d\] (INFO|SUCCESS|WARNING|ERROR|THOUGHT|ACTION): .*)");
  std::istringstream lines(cli->err());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_TRUE(RE2::FullMatch(line, line_form)) << line;
  EXPECT_GT(count, 3);
  EXPECT_NE(cli->err().find("] INFO: 🚀 引擎启动，共加载"), std::string::npos);
  EXPECT_NE(cli->err().find("] THOUGHT: 🧠 思考中..."), std::string::npos);
}

TEST_F(CliTest, FailedTurnExitsNonZeroWithTheErrorOnStderr) {
  server_.enqueue(Reply::status(401));
  auto cli = start({"hi"});
  EXPECT_EQ(cli->wait(30s), 1);
  EXPECT_NE(cli->err().find("401 Client Error: Unauthorized"), std::string::npos) << cli->err();
}

TEST_F(CliTest, InteractivePromptKeepsTheConversation) {
  for (const char* answer : {"one", "two"}) {
    server_.enqueue(Reply::text(answer));
    server_.enqueue(Reply::sse_pieces({answer}));
  }
  auto cli = start({}, "first\nsecond\n");
  EXPECT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_EQ(cli->out(), "> one\n> two\n> \n");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4U);
  // The second turn carries the first one's question and answer.
  EXPECT_EQ(requests[2].json()["messages"].size(), 3U);
}

TEST_F(CliTest, CtrlCAbortsTheRunningTurnAndASecondOneQuits) {
  std::vector<std::string> pieces(200, "x");
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces(pieces).write_pause(20ms));
  auto cli = start({"hi"});
  ASSERT_TRUE(
      cli->read_until([](const std::string& out) { return out.find('x') != std::string::npos; }, 30s));
  cli->send_signal(SIGINT);
  EXPECT_EQ(cli->wait(30s), 0);
  EXPECT_TRUE(cli->out().ends_with("\n\n[已中断]\n")) << cli->out();
  EXPECT_LT(cli->out().size(), 200U);

  // A running tool is not interrupted by an abort (a wait for the service is); the second Ctrl+C ends
  // the program.
  server_.enqueue(Reply::tool_calls(Json::array({testing::tool_call(
      "c1", "execute_shell", {{"command", "touch started && sleep 20"}, {"timeout", 30}})})));
  auto waiting = start({"hi"});
  const fs::path started = work_.path() / "agent_workspace" / "started";
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(started); }, 30s));
  waiting->send_signal(SIGINT);
  waiting->read_until([&](const std::string&) { return waiting->err().find("Ctrl+C") != std::string::npos; },
                      5s);
  waiting->send_signal(SIGINT);
  EXPECT_EQ(waiting->wait(10s), 130);
}

}  // namespace
}  // namespace quorvel
