#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "core/history/history_store.h"
#include "support/child_process.h"
#include "support/mcp_servers.h"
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

// PRAGMA integrity_check on the file, read past the store.
std::string integrity_of(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::string answer = sqlite3_errmsg(db);
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return answer;
}

// Each test runs its own copy of quorvel-cli, so the config.json beside it is the test's own.
class CliTest : public ::testing::Test {
 protected:
  CliTest() : cli_path_(testing::install_program_copy(install_, QUORVEL_CLI_PATH)) {}

  const fs::path& cli_path() const { return cli_path_; }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), cli_path().string());
    return std::make_unique<ChildProcess>(args, environment(), work_.path(), input);
  }

  // Runs quorvel-cli in a session of its own: it has no terminal to ask on, wherever the tests run.
  std::unique_ptr<ChildProcess> start_without_terminal(const fs::path& work, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/setsid", cli_path().string()});
    return std::make_unique<ChildProcess>(args, environment(), work);
  }

  std::map<std::string, std::string> environment() const {
    return {{"QUORVEL_API_KEY", "sk-env"},
            {"QUORVEL_API_URL", server_.url()},
            {"QUORVEL_DATA_DIR", data_.path().string()}};
  }

  // One finished turn: the whole answer, then its streamed form.
  void answer_turn(const std::string& message, const std::string& answer) {
    server_.enqueue(Reply::text("whole " + answer));
    server_.enqueue(Reply::sse_pieces({answer}));
    auto cli = start({message});
    ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  }

  fs::path history_file() const { return data_.path() / "history.sqlite3"; }

  TempDir install_;
  TempDir work_;
  TempDir data_;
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
  EXPECT_EQ(requests[0].json()["model"], "deepseek-v4-flash");
}

TEST_F(CliTest, ConfigFileBesideTheProgramOverridesTheEnvironment) {
  install_.write("bin/config.json", R"({"model_name": "my-model", "api_url": ")" + server_.url() +
                                        R"(", "custom_plugin_paths": []})");
  server_.enqueue(Reply::text("a"));
  server_.enqueue(Reply::sse_pieces({"a"}));
  auto cli = std::make_unique<ChildProcess>(
      std::vector<std::string>{cli_path().string(), "hi"},
      std::map<std::string, std::string>{{"QUORVEL_API_KEY", "sk-env"},
                                         {"QUORVEL_API_URL", "http://127.0.0.1:9/"},
                                         {"QUORVEL_DATA_DIR", data_.path().string()}},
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
                                         {"QUORVEL_DATA_DIR", data_.path().string()},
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

TEST_F(CliTest, AToolOfAServerInMcpJsonBesideTheConfigRunsAndItsResultReachesTheModel) {
  const McpServerConfig fake = testing::fake_server({"--tools", "echo"});
  Json entry{{"command", fake.command}, {"args", fake.args}};
  install_.write("bin/mcp.json", Json{{"mcpServers", {{"fake", entry}}}}.dump());
  server_.enqueue(
      Reply::tool_calls(Json::array({testing::tool_call("c1", "fake__echo", {{"text", "你好"}})})));
  server_.enqueue(Reply::text("回显完了"));
  server_.enqueue(Reply::sse_pieces({"回显完了"}));
  auto cli = start({"回显一下"});
  EXPECT_EQ(cli->wait(60s), 0) << cli->err();
  EXPECT_EQ(cli->out(), "回显完了\n");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].json()["tools"].back()["function"]["name"], "fake__echo");
  EXPECT_EQ(requests[1].json()["messages"].back(),
            (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "echo: {\"text\": \"你好\"}"}}));
}

TEST_F(CliTest, AProblemOfMcpJsonIsSaidEvenWithoutVerboseAndTheTurnRuns) {
  install_.write("bin/mcp.json", R"({"mcpServers": {"broken": {"args": ["x"]}}})");
  server_.enqueue(Reply::text("a"));
  server_.enqueue(Reply::sse_pieces({"好"}));
  auto cli = start({"hi"});
  EXPECT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_EQ(cli->out(), "好\n");
  EXPECT_NE(cli->err().find("] ERROR: ❌ MCP 服务器 broken 的配置有误: "), std::string::npos) << cli->err();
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

// A model that asks to write a file in the workspace, then answers.
void script_a_file_write(ScriptedChatServer& server) {
  server.enqueue(Reply::tool_calls(
      Json::array({testing::tool_call("c1", "create_file", {{"file_name", "x.txt"}, {"content", "hi"}})})));
  server.enqueue(Reply::text("done"));
  server.enqueue(Reply::sse_pieces({"done"}));
}

TEST_F(CliTest, WithoutATerminalACallThePermissionsAskAboutIsDeniedAndYesAllowsIt) {
  struct PermissionCase {
    std::vector<std::string> args;
    bool runs;
    std::string tool_result;
    std::string stderr_text;
  };
  const PermissionCase cases[] = {
      {{"写个文件"},
       false,
       "❌ 用户拒绝执行此工具调用，请不要重试，可以换一种方式或询问用户。",
       "🛡️ 没有终端可以确认工具调用，已拒绝: create_file\n"},
      {{"--yes", "写个文件"}, true, "✅ 成功创建文件: x.txt (2 字符)", ""},
  };
  install_.write("bin/permissions.json", R"({"mode": "dangerous"})");
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.args.front());
    TempDir work;
    const std::size_t requests_before = server_.requests().size();
    script_a_file_write(server_);
    auto cli = start_without_terminal(work.path(), c.args);
    EXPECT_EQ(cli->wait(30s), 0) << cli->err();
    EXPECT_EQ(cli->out(), "done\n");
    EXPECT_EQ(cli->err(), c.stderr_text);
    EXPECT_EQ(fs::exists(work.path() / "agent_workspace" / "x.txt"), c.runs);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), requests_before + 3);
    EXPECT_EQ(requests[requests_before + 1].json()["messages"].back(),
              (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", c.tool_result}}));
  }
}

TEST_F(CliTest, ACustomToolDeclaredReadOnlyRunsWithoutAskingAndTheMarkIsNotSentToTheModel) {
  const fs::path plugin = work_.write("tools.py", R"PY(
def tool(name, read_only):
    definition = {"type": "function",
                  "function": {"name": name, "description": name,
                               "parameters": {"type": "object", "properties": {}}}}
    if read_only:
        definition["x-quorvel-readonly"] = True
    return definition

class Tools(BasePlugin):
    name = "Tools"
    description = "读和写"

    def get_tools_definition(self):
        return [tool("look", True), tool("touch", False)]

    def get_tools_map(self):
        return {"look": lambda: "看过了", "touch": lambda: "碰过了"}
)PY");
  install_.write("bin/config.json", Json{{"custom_plugin_paths", {plugin.string()}}}.dump());
  install_.write("bin/permissions.json", R"({"mode": "dangerous"})");
  server_.enqueue(Reply::tool_calls(Json::array({testing::tool_call("c1", "look", Json::object()),
                                                 testing::tool_call("c2", "touch", Json::object())})));
  server_.enqueue(Reply::text("好"));
  server_.enqueue(Reply::sse_pieces({"好"}));
  auto environment_with_python = environment();
  environment_with_python["LSAN_OPTIONS"] = "suppressions=" QUORVEL_PYHOST_LSAN_SUPPRESSIONS;
  auto cli =
      std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/setsid", cli_path().string(), "看看"},
                                     environment_with_python, work_.path());
  EXPECT_EQ(cli->wait(30s), 0) << cli->err();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3U);
  const Json offered = requests[0].json()["tools"];
  ASSERT_GE(offered.size(), 2U);
  EXPECT_EQ(offered[offered.size() - 2],
            (Json{{"type", "function"},
                  {"function",
                   {{"name", "look"},
                    {"description", "look"},
                    {"parameters", {{"type", "object"}, {"properties", Json::object()}}}}}}));
  const Json messages = requests[1].json()["messages"];
  EXPECT_EQ(messages[messages.size() - 2]["content"], "看过了");
  EXPECT_EQ(messages.back()["content"], "❌ 用户拒绝执行此工具调用，请不要重试，可以换一种方式或询问用户。");
}

TEST_F(CliTest, ABrokenPermissionsFileIsReportedEvenWithoutVerboseAndLeftAsItIs) {
  const fs::path file = install_.write("bin/permissions.json", R"({"mode": "sometimes"})");
  script_a_file_write(server_);
  auto cli = start_without_terminal(work_.path(), {"写个文件"});
  EXPECT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_NE(cli->err().find("WARNING: ⚠️ 工具权限文件 " + file.string() +
                            " 已损坏，按默认设置（自动执行）处理"),
            std::string::npos)
      << cli->err();
  EXPECT_TRUE(fs::exists(work_.path() / "agent_workspace" / "x.txt"));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"mode": "sometimes"})");
}

TEST_F(CliTest, StoredConversationsAreListedFoundAndExported) {
  answer_turn("今天天气怎么样", "北京晴");
  answer_turn("写一首诗\n关于月亮", "床前明月光");
  auto list = start({"--list"});
  ASSERT_EQ(list->wait(30s), 0) << list->err();
  const RE2 line_form(R"((\d+)  \d{4}-\d\d-\d\d \d\d:\d\d  (.*))");
  std::istringstream lines(list->out());
  std::vector<std::string> ids;
  std::vector<std::string> titles;
  for (std::string line, id, title; std::getline(lines, line);) {
    ASSERT_TRUE(RE2::FullMatch(line, line_form, &id, &title)) << line;
    ids.push_back(id);
    titles.push_back(title);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"写一首诗 关于月亮", "今天天气怎么样"}));
  ASSERT_EQ(ids.size(), 2U);

  struct Search {
    std::string text;
    std::vector<std::string> titles;
  };
  const Search searches[] = {{"天气", {"今天天气怎么样"}},
                             {"晴", {"今天天气怎么样"}},
                             {"明月光", {"写一首诗 关于月亮"}},
                             {"今天天气", {"今天天气怎么样"}},
                             {"没有的词", {}}};
  for (const Search& search : searches) {
    SCOPED_TRACE(search.text);
    auto cli = start({"--search", search.text});
    ASSERT_EQ(cli->wait(30s), 0) << cli->err();
    std::istringstream found(cli->out());
    std::vector<std::string> found_titles;
    for (std::string line, id, title; std::getline(found, line);) {
      if (RE2::FullMatch(line, line_form, &id, &title)) found_titles.push_back(title);
    }
    EXPECT_EQ(found_titles, search.titles);
  }

  auto exported = start({"--export", ids[1]});
  ASSERT_EQ(exported->wait(30s), 0) << exported->err();
  EXPECT_TRUE(exported->out().starts_with("# 今天天气怎么样\n")) << exported->out();
  EXPECT_NE(exported->out().find("## 你\n\n今天天气怎么样\n"), std::string::npos) << exported->out();
  EXPECT_NE(exported->out().find("## Agent\n\n北京晴\n"), std::string::npos) << exported->out();

  struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  const Refusal refusals[] = {{{"--export", "999"}, 1, "没有编号为 999 的会话"},
                              {{"--export", "abc"}, 2, "会话编号无效: abc"},
                              {{"--search"}, 2, "选项 --search 需要一个参数"}};
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.said);
    auto cli = start(refusal.args);
    EXPECT_EQ(cli->wait(30s), refusal.status);
    EXPECT_NE(cli->err().find(refusal.said), std::string::npos) << cli->err();
  }
}

TEST_F(CliTest, ContinueSendsTheWholeEarlierExchangeAndKeepsTheSameConversation) {
  answer_turn("记住数字 42", "记住了");
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces({"42"}));
  auto cli = start({"--continue", "数字是多少"});
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_EQ(cli->out(), "42\n");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4U);
  const Json sent = requests[2].json()["messages"];
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[0], (Json{{"role", "user"}, {"content", "记住数字 42"}}));
  EXPECT_EQ(sent[1]["content"], "记住了");
  EXPECT_EQ(sent[2], (Json{{"role", "user"}, {"content", "数字是多少"}}));

  auto store = history::HistoryStore::open(history_file());
  ASSERT_EQ(store->list(10).size(), 1U);
  EXPECT_EQ(store->list(10)[0].message_count, 4);
}

TEST_F(CliTest, KillingTheProgramMidStreamKeepsEveryMessageBeforeTheAnswer) {
  answer_turn("第一轮", "好的");
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces(std::vector<std::string>(500, "x")).write_pause(20ms));
  auto cli = start({"--continue", "第二轮"});
  ASSERT_TRUE(
      cli->read_until([](const std::string& out) { return out.find("xx") != std::string::npos; }, 30s));
  cli->send_signal(SIGKILL);
  EXPECT_EQ(cli->wait(30s), 128 + SIGKILL);
  EXPECT_EQ(integrity_of(history_file()), "ok");

  auto store = history::HistoryStore::open(history_file());
  ASSERT_TRUE(store->available()) << store->unavailable_reason();
  EXPECT_FALSE(store->moved_aside());
  const auto conversations = store->list(10);
  ASSERT_EQ(conversations.size(), 1U);
  std::vector<std::string> contents;
  for (const history::StoredMessage& stored : store->all_messages(conversations[0].id))
    contents.push_back(stored.message.value("content", ""));
  // The whole answer was written when it came; only its streamed form was lost.
  EXPECT_EQ(contents, (std::vector<std::string>{"第一轮", "好的", "第二轮", "whole"}));
  store.reset();
  auto check = start({"--list"});
  EXPECT_EQ(check->wait(30s), 0) << check->err();
}

TEST_F(CliTest, WithoutAUsableHistoryTheTurnRunsAndSaysSoOnce) {
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces({"答"}));
  std::map<std::string, std::string> env = {{"QUORVEL_API_KEY", "sk-env"},
                                            {"QUORVEL_API_URL", server_.url()},
                                            {"QUORVEL_DATA_DIR", work_.write("not-a-dir", "").string()}};
  ChildProcess cli({cli_path().string(), "问"}, env, work_.path());
  EXPECT_EQ(cli.wait(30s), 0) << cli.err();
  EXPECT_EQ(cli.out(), "答\n");
  const std::string warning = "⚠️ 会话历史不可用，本次不保存会话: ";
  EXPECT_TRUE(cli.err().starts_with(warning)) << cli.err();
  EXPECT_EQ(cli.err().find(warning, 1), std::string::npos) << cli.err();
}

}  // namespace
}  // namespace quorvel
