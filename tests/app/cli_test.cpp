#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/history/history_store.h"
#include "core/util/base64.h"
#include "support/child_process.h"
#include "support/mcp_servers.h"
#include "support/program_copy.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/terminal_process.h"
#include "support/waitable_log.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Reply;
using testing::ScriptedChatServer;
using testing::TempDir;
using testing::TerminalProcess;

namespace fs = std::filesystem;

// PRAGMA integrity_check on the file, read past the store.
std::string integrity_of(const fs::path& file) {
  sqlite3* db = nullptr;
  // Opened for writing too, because SQLite may have to roll back a journal that a killed program
  // left behind.
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* statement = nullptr;
  // Taken before the query, so a file that cannot be opened or queried yields some text other than
  // "ok".
  std::string answer = sqlite3_errmsg(db);
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    // The text belongs to the statement and is gone after sqlite3_finalize, hence the copy. A
    // sound database gives the single row "ok"; otherwise this is the first problem found.
    answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return answer;
}

// Each test runs its own copy of quorvel-cli, so the config.json beside it is the test's own.
class CliTest : public ::testing::Test {
 protected:
  // Uses install_ while initializing cli_path_, which works only because install_ is declared, and
  // so constructed, first.
  CliTest() : cli_path_(testing::install_program_copy(install_, QUORVEL_CLI_PATH)) {}

  const fs::path& cli_path() const { return cli_path_; }

  // The program's own path goes in front as argv[0], so callers pass only the options and the
  // message. The child runs in work_, where agent_workspace then appears.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), cli_path().string());
    return std::make_unique<ChildProcess>(args, environment(), work_.path(), input);
  }

  // Runs quorvel-cli in a session of its own: it has no terminal to ask on, wherever the tests run.
  std::unique_ptr<ChildProcess> start_without_terminal(const fs::path& work, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/setsid", cli_path().string()});
    return std::make_unique<ChildProcess>(args, environment(), work);
  }

  // Points the program at the scripted server and at this test's data directory. Tests that need
  // other values build their own map or extend this one.
  std::map<std::string, std::string> environment() const {
    return {{"QUORVEL_API_KEY", "sk-env"},
            {"QUORVEL_API_URL", server_.url()},
            {"QUORVEL_DATA_DIR", data_.path().string()}};
  }

  // quorvel-cli in a terminal that takes colours: stdout and stderr each a pseudo-terminal.
  std::unique_ptr<TerminalProcess> start_on_terminal(std::vector<std::string> args,
                                                     std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), cli_path().string());
    auto env = environment();
    env["TERM"] = "xterm-256color";
    env["NO_COLOR"] = "";
    for (auto& [name, value] : extra) env[name] = value;
    return std::make_unique<TerminalProcess>(args, env, work_.path());
  }

  // One finished turn: the whole answer, then its streamed form.
  void answer_turn(const std::string& message, const std::string& answer) {
    // The two forms differ on purpose: a test can tell by the word "whole" which of them was
    // printed or stored.
    server_.enqueue(Reply::text("whole " + answer));
    server_.enqueue(Reply::sse_pieces({answer}));
    auto cli = start({message});
    ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  }

  // Where the program keeps its conversations below QUORVEL_DATA_DIR; tests open it directly once
  // the program has ended.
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
  // The file names a model and a URL but no key, so the key has to come from the environment:
  // settings are merged one by one, and the file does not replace them as a block.
  install_.write("bin/config.json", R"({"model_name": "my-model", "api_url": ")" + server_.url() +
                                        R"(", "custom_plugin_paths": []})");
  server_.enqueue(Reply::text("a"));
  server_.enqueue(Reply::sse_pieces({"a"}));
  // The environment's URL leads away from the scripted server, so requests can arrive there only
  // if the file's api_url wins.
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
  // The directory name contains a space, which the path must survive on its way through the
  // config. The class uses BasePlugin without importing it, because the host supplies that name
  // before the code runs.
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
  // The model first asks for the tool, then gives its answer whole and streamed, which makes three
  // requests in all.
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
  // The plugin's tool stands last in the offered list, behind the tools the program brings itself.
  EXPECT_EQ(requests[0].json()["tools"].back()["function"]["name"], "shout");
  // text.upper() turns "hi 你好" into "HI 你好" and the lambda appends "！". The result goes back under
  // the id of the call, c1.
  EXPECT_EQ(requests[1].json()["messages"].back(),
            (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "HI 你好！"}}));
}

TEST_F(CliTest, AToolOfAServerInMcpJsonBesideTheConfigRunsAndItsResultReachesTheModel) {
  // The helper supplies the command line of a small server that offers one tool, echo; the program
  // starts it from the entry in mcp.json.
  const McpServerConfig fake = testing::fake_server({"--tools", "echo"});
  Json entry{{"command", fake.command}, {"args", fake.args}};
  install_.write("bin/mcp.json", Json{{"mcpServers", {{"fake", entry}}}}.dump());
  // The model sees the tool as server name, two underscores, tool name: "fake" and "echo" give
  // "fake__echo".
  server_.enqueue(
      Reply::tool_calls(Json::array({testing::tool_call("c1", "fake__echo", {{"text", "你好"}})})));
  server_.enqueue(Reply::text("回显完了"));
  server_.enqueue(Reply::sse_pieces({"回显完了"}));
  auto cli = start({"回显一下"});
  // Allows more time than the other tests, as a server process has to start and answer first.
  EXPECT_EQ(cli->wait(60s), 0) << cli->err();
  EXPECT_EQ(cli->out(), "回显完了\n");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].json()["tools"].back()["function"]["name"], "fake__echo");
  // The server echoes its arguments as JSON text, so the content shows that they arrived complete
  // and with the Chinese characters intact.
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
  // FullMatch needs the whole line to fit, so a message that wrapped onto a second line without
  // time and level would fail here.
  const RE2 line_form(R"(\[\d\d:\d\d:\d\d\] (INFO|SUCCESS|WARNING|ERROR|THOUGHT|ACTION): .*)");
  std::istringstream lines(cli->err());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    EXPECT_TRUE(RE2::FullMatch(line, line_form)) << line;
  // Without a lower bound an empty stderr would pass, since the loop would have nothing to check.
  EXPECT_GT(count, 3);
  EXPECT_NE(cli->err().find("] INFO: 🚀 引擎启动，共加载"), std::string::npos);
  EXPECT_NE(cli->err().find("] THOUGHT: 🧠 思考中..."), std::string::npos);
}

TEST_F(CliTest, FailedTurnExitsNonZeroWithTheErrorOnStderr) {
  server_.enqueue(Reply::status(401));
  auto cli = start({"hi"});
  // 1 stands for a turn that failed; wrong use of the command line ends with 2, as the refusals
  // further down show.
  EXPECT_EQ(cli->wait(30s), 1);
  EXPECT_NE(cli->err().find("401 Client Error: Unauthorized"), std::string::npos) << cli->err();
}

TEST_F(CliTest, InteractivePromptKeepsTheConversation) {
  // Queues four replies in the order one whole, one streamed, two whole, two streamed, which is
  // how two turns in a row consume them.
  for (const char* answer : {"one", "two"}) {
    server_.enqueue(Reply::text(answer));
    server_.enqueue(Reply::sse_pieces({answer}));
  }
  auto cli = start({}, "first\nsecond\n");
  EXPECT_EQ(cli->wait(30s), 0) << cli->err();
  // After the second answer a third prompt appears, meets the end of the input, and the program
  // closes the line and exits with 0.
  EXPECT_EQ(cli->out(), "> one\n> two\n> \n");
  const auto requests = server_.requests();
  // Requests 0 and 1 belong to the first turn, so index 2 is the opening request of the second.
  ASSERT_EQ(requests.size(), 4U);
  // The second turn carries the first one's question and answer.
  EXPECT_EQ(requests[2].json()["messages"].size(), 3U);
}

TEST_F(CliTest, CtrlCAbortsTheRunningTurnAndASecondOneQuits) {
  // 200 pieces with a pause of 20 ms take about 4 seconds, long enough for the signal to arrive in
  // the middle of the stream.
  std::vector<std::string> pieces(200, "x");
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces(pieces).write_pause(20ms));
  auto cli = start({"hi"});
  // The signal must wait for the first piece; sent earlier, it would test an abort before any
  // answer was shown.
  ASSERT_TRUE(
      cli->read_until([](const std::string& out) { return out.find('x') != std::string::npos; }, 30s));
  cli->send_signal(SIGINT);
  EXPECT_EQ(cli->wait(30s), 0);
  EXPECT_TRUE(cli->out().ends_with("\n\n[已中断]\n")) << cli->out();
  // The closing "\n\n[已中断]\n" alone takes 14 bytes, so fewer than 186 of the 200 pieces can have
  // been printed.
  EXPECT_LT(cli->out().size(), 200U);

  // A running tool is not interrupted by an abort (a wait for the service is); the second Ctrl+C ends
  // the program.
  server_.enqueue(Reply::tool_calls(Json::array({testing::tool_call(
      "c1", "execute_shell", {{"command", "touch started && sleep 20"}, {"timeout", 30}})})));
  auto waiting = start({"hi"});
  const fs::path started = work_.path() / "agent_workspace" / "started";
  // The command creates this file before it sleeps, so its presence proves that the tool is
  // running when the signal is sent.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(started); }, 30s));
  waiting->send_signal(SIGINT);
  // Waits until the program has reacted to the first signal. Two SIGINTs sent back to back could
  // merge into one, as pending standard signals do not queue. The outcome is not asserted; the
  // exit status below decides.
  waiting->read_until([&](const std::string&) { return waiting->err().find("Ctrl+C") != std::string::npos; },
                      5s);
  waiting->send_signal(SIGINT);
  // 130 is 128 + 2, the usual status for SIGINT. Even if the wait above used its full 5 seconds,
  // about 15 of the tool's 20 would remain, so exiting within 10 shows that the program did not
  // sit out the command.
  EXPECT_EQ(waiting->wait(10s), 130);
}

// A model that asks to write a file in the workspace, then answers.
void script_a_file_write(ScriptedChatServer& server) {
  // Takes three requests per run: the call, the whole answer and the streamed one. Callers count
  // on that number.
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
  // This mode makes create_file a call that needs consent; the same file serves both cases, so
  // only --yes differs.
  install_.write("bin/permissions.json", R"({"mode": "dangerous"})");
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.args.front());
    // A fresh directory for each case, so that x.txt can only come from the run being checked.
    TempDir work;
    // The server lives through both cases and keeps its requests: the first case starts at 0 and
    // the second at 3, so the tool results sit at indexes 1 and 4.
    const std::size_t requests_before = server_.requests().size();
    script_a_file_write(server_);
    auto cli = start_without_terminal(work.path(), c.args);
    // A denied call does not fail the turn. The model is told of the refusal, answers anyway, and
    // the status stays 0.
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
  // The mark sits beside "function" in the definition, not inside it. Only `look` carries it;
  // `touch` is the counterpart that still needs consent.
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
  // Both calls come in one reply, so a single request later carries both results, in the order of
  // the calls.
  server_.enqueue(Reply::tool_calls(Json::array({testing::tool_call("c1", "look", Json::object()),
                                                 testing::tool_call("c2", "touch", Json::object())})));
  server_.enqueue(Reply::text("好"));
  server_.enqueue(Reply::sse_pieces({"好"}));
  auto environment_with_python = environment();
  environment_with_python["LSAN_OPTIONS"] = "suppressions=" QUORVEL_PYHOST_LSAN_SUPPRESSIONS;
  // Calls setsid by hand because start_without_terminal has no way to add the LSAN_OPTIONS entry.
  auto cli =
      std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/setsid", cli_path().string(), "看看"},
                                     environment_with_python, work_.path());
  EXPECT_EQ(cli->wait(30s), 0) << cli->err();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3U);
  const Json offered = requests[0].json()["tools"];
  ASSERT_GE(offered.size(), 2U);
  // Custom tools come last in the order of their definitions, so `look` is second from the end.
  // Comparing the whole object catches any extra key, the mark included.
  EXPECT_EQ(offered[offered.size() - 2],
            (Json{{"type", "function"},
                  {"function",
                   {{"name", "look"},
                    {"description", "look"},
                    {"parameters", {{"type", "object"}, {"properties", Json::object()}}}}}}));
  const Json messages = requests[1].json()["messages"];
  // `look` ran although nobody could be asked, while `touch` was denied for that very reason.
  EXPECT_EQ(messages[messages.size() - 2]["content"], "看过了");
  EXPECT_EQ(messages.back()["content"], "❌ 用户拒绝执行此工具调用，请不要重试，可以换一种方式或询问用户。");
}

TEST_F(CliTest, ABrokenPermissionsFileIsReportedEvenWithoutVerboseMakesCallsAskAndIsLeftAsItIs) {
  const fs::path file = install_.write("bin/permissions.json", R"({"mode": "sometimes"})");
  script_a_file_write(server_);
  auto cli = start_without_terminal(work_.path(), {"写个文件"});
  EXPECT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_NE(cli->err().find("WARNING: ⚠️ 工具权限文件 " + file.string() + " 有误（mode 必须是"),
            std::string::npos)
      << cli->err();
  EXPECT_NE(cli->err().find("在修正之前，每次调用工具都会先询问你；文件保持原样。"), std::string::npos)
      << cli->err();
  // Asked without a terminal to answer on: refused.
  EXPECT_FALSE(fs::exists(work_.path() / "agent_workspace" / "x.txt"));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"mode": "sometimes"})");
}

TEST_F(CliTest, StoredConversationsAreListedFoundAndExported) {
  answer_turn("今天天气怎么样", "北京晴");
  // The message contains a line break on purpose: the listing needs one line per conversation, so
  // the title shows a space in its place.
  answer_turn("写一首诗\n关于月亮", "床前明月光");
  auto list = start({"--list"});
  ASSERT_EQ(list->wait(30s), 0) << list->err();
  // Number, two spaces, local form of day and time, two spaces, title. The two groups capture the
  // number and the title.
  const RE2 line_form(R"((\d+)  \d{4}-\d\d-\d\d \d\d:\d\d  (.*))");
  std::istringstream lines(list->out());
  std::vector<std::string> ids;
  std::vector<std::string> titles;
  for (std::string line, id, title; std::getline(lines, line);) {
    ASSERT_TRUE(RE2::FullMatch(line, line_form, &id, &title)) << line;
    ids.push_back(id);
    titles.push_back(title);
  }
  // The latest conversation comes first, so ids[1] below is the one about the weather.
  EXPECT_EQ(titles, (std::vector<std::string>{"写一首诗 关于月亮", "今天天气怎么样"}));
  ASSERT_EQ(ids.size(), 2U);

  struct Search {
    std::string text;
    std::vector<std::string> titles;
  };
  // Covers words from questions and from answers, a single character ("晴"), and a word that occurs
  // nowhere, which gives an empty result but still status 0.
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
      // Unlike the listing above, lines of another form are skipped here, so only the titles found
      // are compared.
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
  // A well-formed number without a conversation gives 1; a number that cannot be read or a missing
  // argument is a usage error and gives 2.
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

TEST_F(CliTest, UsagePrintsTotalsPerDayAndPerConversationFromTheStore) {
  const auto usage_run = [this] {
    auto env = environment();
    env["TZ"] = "UTC";
    auto cli = std::make_unique<ChildProcess>(std::vector<std::string>{cli_path().string(), "--usage"}, env,
                                              work_.path());
    EXPECT_EQ(cli->wait(30s), 0) << cli->err();
    return cli->out();
  };
  EXPECT_EQ(usage_run(), "还没有记录到用量。\n");

  {
    auto store = history::HistoryStore::open(history_file());
    const auto first = store->create_conversation("deepseek-v4-flash");
    store->put_message(first, 0, {{"role", "user"}, {"content", "读一下 a.txt"}});
    store->put_message(first, 1, {{"role", "assistant"}, {"content", "好了"}});
    // Two requests, counted as the engine keeps them.
    store->put_message_details(first, 1,
                               {{"counts",
                                 {{"requests", 2},
                                  {"input", 1000},
                                  {"output", 200},
                                  {"reasoning", 50},
                                  {"cache_hit", 600},
                                  {"last_input", 600},
                                  {"window", 100000},
                                  {"cost_CNY", 0.0123}}}});
    const auto second = store->create_conversation("deepseek-v4-flash");
    store->put_message(second, 0, {{"role", "user"}, {"content", "写|一首诗"}});
    store->put_message(second, 1, {{"role", "assistant"}, {"content", "床前明月光"}});
    // Kept before counts were: the service's usage object alone.
    store->put_message_details(
        second, 1,
        {{"usage", {{"prompt_tokens", 500}, {"completion_tokens", 80}, {"prompt_cache_hit_tokens", 100}}}});
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(history_file().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE messages SET time = 1767355200000 WHERE conversation_id = 1;"
                         "UPDATE messages SET time = 1767441600000 WHERE conversation_id = 2;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  const std::string out = usage_run();
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  const auto line_with = [&lines](const std::string& text) {
    const auto found = std::find_if(lines.begin(), lines.end(), [&text](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
    return found == lines.end() ? std::string() : *found;
  };
  const auto cells_in = [](const std::string& line, std::vector<std::string> cells) {
    for (const std::string& cell : cells)
      EXPECT_NE(line.find(" " + cell + " "), std::string::npos) << cell << " in " << line;
  };
  cells_in(line_with("2026-01-02"), {"2", "1000", "200（50）", "600", "约 ¥0.012"});
  cells_in(line_with("2026-01-03"), {"1", "500", "80", "100", "—"});
  // The pipe in a title stays inside its cell.
  cells_in(line_with("#2「写|一首诗」"), {"1", "500", "80", "100", "—"});
  cells_in(line_with("#1「读一下 a.txt」"), {"2", "1000", "200（50）", "600", "约 ¥0.012"});
  EXPECT_LT(out.find("2026-01-02"), out.find("2026-01-03"));
  EXPECT_LT(out.find("按会话"), out.find("#2「"));
  EXPECT_LT(out.find("#2「"), out.find("#1「"));
  EXPECT_EQ(lines.back(), "合计：输入 1.5k · 输出 280（思考 50）· 缓存命中 700 · 约 ¥0.012");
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
  EXPECT_EQ(cli->err(), "↩️ 继续会话 #1「记住数字 42」\n");

  auto store = history::HistoryStore::open(history_file());
  ASSERT_EQ(store->list(10).size(), 1U);
  EXPECT_EQ(store->list(10)[0].message_count, 4);
}

TEST_F(CliTest, CompactSummarisesTheEarlierTurnsWhichLaterRunsSendInTheirPlace) {
  answer_turn("记住数字 42", "记住了");
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces({"记住了蓝"}));
  ASSERT_EQ(start({"--continue", "再记住颜色蓝"})->wait(30s), 0);
  server_.enqueue(Reply::text("用户让我记住数字 42。"));
  auto compact = start({"--continue"}, "/compact\n");
  ASSERT_EQ(compact->wait(30s), 0) << compact->err();
  EXPECT_EQ(compact->out(),
            "> 📝 已将较早的 2 条消息压缩为摘要，此后用它代替这些消息发送给模型：\n"
            "用户让我记住数字 42。\n"
            "> \n");
  EXPECT_EQ(server_.requests().back().json()["messages"].size(), 3U);

  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces({"42，蓝色"}));
  auto cli = start({"--continue", "都记得吗"});
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_EQ(cli->out(), "42，蓝色\n");
  // The turn's first request: the summary, the exchange it left as it was, the new message.
  const auto requests = server_.requests();
  const Json sent = requests.at(requests.size() - 2).json()["messages"];
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_TRUE(sent[0]["content"].get<std::string>().ends_with("\n\n用户让我记住数字 42。")) << sent[0];
  EXPECT_EQ(sent[1], (Json{{"role", "user"}, {"content", "再记住颜色蓝"}}));
  EXPECT_EQ(sent[3], (Json{{"role", "user"}, {"content", "都记得吗"}}));

  // The store keeps every message, the summary among them, and so does the export.
  history::ConversationId id = 0;
  {
    // Closed again before the export, which opens the store itself.
    auto store = history::HistoryStore::open(history_file());
    id = store->list(10).at(0).id;
    const auto messages = store->all_messages(id);
    ASSERT_EQ(messages.size(), 7U);
    EXPECT_EQ(messages[0].message["content"], "记住数字 42");
    EXPECT_EQ(messages[4].message, (Json{{"role", "assistant"}, {"content", "用户让我记住数字 42。"}}));
    EXPECT_EQ(messages[4].details["summary_of"], 2);
  }
  auto exported = start({"--export", std::to_string(id)});
  ASSERT_EQ(exported->wait(30s), 0) << exported->err();
  for (const char* kept :
       {"记住数字 42", "## 📝 对话摘要（代替较早的 2 条消息发送给模型）\n\n用户让我记住数字 42。", "都记得吗"})
    EXPECT_NE(exported->out().find(kept), std::string::npos) << kept;
}

TEST_F(CliTest, CtrlCAbortsACompactionAndTheConversationStaysAsItWas) {
  answer_turn("记住数字 42", "记住了");
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces({"记住了蓝"}));
  ASSERT_EQ(start({"--continue", "再记住颜色蓝"})->wait(30s), 0);
  server_.enqueue(Reply::text("太晚了").delay_headers(std::chrono::hours(1)));
  const std::size_t asked = server_.requests().size();
  auto cli = start({"--continue"}, "/compact\n");
  ASSERT_TRUE(testing::eventually([&] { return server_.requests().size() > asked; }, 30s));
  cli->send_signal(SIGINT);
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_EQ(cli->out(), "> ⏹ 已中断压缩，对话保持不变\n> \n");
  auto store = history::HistoryStore::open(history_file());
  EXPECT_EQ(store->list(10).at(0).message_count, 4);
}

TEST_F(CliTest, KillingTheProgramMidStreamKeepsEveryMessageBeforeTheAnswer) {
  answer_turn("第一轮", "好的");
  server_.enqueue(Reply::text("whole"));
  // 500 pieces at 20 ms each last about 10 seconds, so the kill lands while most of the answer is
  // still to come.
  server_.enqueue(Reply::sse_pieces(std::vector<std::string>(500, "x")).write_pause(20ms));
  auto cli = start({"--continue", "第二轮"});
  ASSERT_TRUE(
      cli->read_until([](const std::string& out) { return out.find("xx") != std::string::npos; }, 30s));
  cli->send_signal(SIGKILL);
  // 128 + 9 = 137; SIGKILL cannot be caught, so the program has no chance to save anything at this
  // point.
  EXPECT_EQ(cli->wait(30s), 128 + SIGKILL);
  // Checked before HistoryStore opens the file, so the result describes what the kill left behind
  // and not what opening it may change.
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
  // Lets go of the database before the program opens the same file again.
  store.reset();
  auto check = start({"--list"});
  EXPECT_EQ(check->wait(30s), 0) << check->err();
}

TEST_F(CliTest, WithoutAUsableHistoryTheTurnRunsAndSaysSoOnce) {
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces({"答"}));
  // The data directory is given as the path of a regular file, so no history file can be created
  // below it.
  std::map<std::string, std::string> env = {{"QUORVEL_API_KEY", "sk-env"},
                                            {"QUORVEL_API_URL", server_.url()},
                                            {"QUORVEL_DATA_DIR", work_.write("not-a-dir", "").string()}};
  ChildProcess cli({cli_path().string(), "问"}, env, work_.path());
  EXPECT_EQ(cli.wait(30s), 0) << cli.err();
  EXPECT_EQ(cli.out(), "答\n");
  const std::string warning = "⚠️ 会话历史不可用，本次不保存会话: ";
  EXPECT_TRUE(cli.err().starts_with(warning)) << cli.err();
  // The search starts at 1 to step over the warning at the very beginning; finding none after that
  // means it was printed once.
  EXPECT_EQ(cli.err().find(warning, 1), std::string::npos) << cli.err();
}

// Our own styles as quorvel-cli writes them: SGR sequences that begin with a reset.
std::string without_our_styles(std::string text) {
  RE2::GlobalReplace(&text, R"(\x1b\[0(;[0-9]+)*m)", "");
  return text;
}

TEST_F(CliTest, OnATerminalTheAnswerIsDrawnAsMarkdownAndPipedItIsTheTextAsItIs) {
  // Pieces end in the middle of lines, of a fence and of a table.
  const std::vector<std::string> pieces = {"# 标", "题\n\n- **粗**体\n- `代码`\n\n```cpp\nint x;\n``",
                                           "`\n\n| 名 | 值 |\n|--|--:|\n| a ", "| 10 |\n"};
  std::string answer;
  for (const std::string& piece : pieces) answer += piece;

  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces(pieces));
  auto terminal = start_on_terminal({"画个表"});
  ASSERT_EQ(terminal->wait(30s), 0) << terminal->err();
  const std::string bar = "\x1b[0;2m│\x1b[0m";
  EXPECT_EQ(terminal->out(),
            "\x1b[0;1;4m标题\x1b[0m\n"
            "\n"
            "• \x1b[0;1m粗\x1b[0m体\n"
            "• \x1b[0;36m代码\x1b[0m\n"
            "\n"
            "\x1b[0;2m── cpp ──\x1b[0m\n"
            "  \x1b[0;36mint x;\x1b[0m\n"
            "\x1b[0;2m────\x1b[0m\n"
            "\n"
            "\x1b[0;2m┌────┬────┐\x1b[0m\n" +
                bar + " \x1b[0;1m名\x1b[0m " + bar + " \x1b[0;1m值\x1b[0m " + bar +
                "\n"
                "\x1b[0;2m├────┼────┤\x1b[0m\n" +
                bar + " a  " + bar + " 10 " + bar +
                "\n"
                "\x1b[0;2m└────┴────┘\x1b[0m\n");
  EXPECT_EQ(terminal->err(), "");

  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces(pieces));
  auto piped = start({"画个表"});
  ASSERT_EQ(piped->wait(30s), 0) << piped->err();
  EXPECT_EQ(piped->out(), answer + "\n");
}

TEST_F(CliTest, EscapeSequencesFromTheModelReachTheTerminalAsVisibleText) {
  struct Hostile {
    std::string name;
    std::string raw;
    std::string shown;
  };
  const Hostile cases[] = {
      {"clipboard (OSC 52)", "\x1b]52;c;aGk=\x07", "\\u001B]52;c;aGk=\\u0007"},
      {"window title", "\x1b]0;pwned\x1b\\", "\\u001B]0;pwned\\u001B\\"},
      {"hyperlink", "\x1b]8;;http://evil\x1b\\", "\\u001B]8;;http://evil\\u001B\\"},
      {"concealed text (SGR 8)", "\x1b[8m", "\\u001B[8m"},
      {"cursor moves and erase", "\x1b[2J\x1b[H\x1b[1A", "\\u001B[2J\\u001B[H\\u001B[1A"},
      {"C1 control introducer",
       "\xc2\x9b"
       "31m",
       "\\u009B31m"},
      {"a lone C1 byte",
       "\x9b"
       "31m",
       "\xEF\xBF\xBD"
       "31m"},
      {"right-to-left override",
       "\xe2\x80\xae"
       "cba",
       "\\u202Ecba"},
      {"direction isolate",
       "\xe2\x81\xa6"
       "cba",
       "\\u2066cba"},
      {"backspace and carriage return", "ab\b\rX", "ab\\u0008\\u000DX"},
  };
  std::string answer;
  for (const Hostile& c : cases) answer += "- " + c.name + ": " + c.raw + " 完\n";
  // A tool name from the model lands in the log lines --verbose writes.
  server_.enqueue(
      Reply::tool_calls(Json::array({testing::tool_call("c1", "t\x1b]0;pwned\x07", Json::object())})));
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces({answer.substr(0, 40), answer.substr(40)}));
  auto cli = start_on_terminal({"--verbose", "hi"});
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(cli->out().find(c.name + ": " + c.shown + " 完\n"), std::string::npos) << cli->out();
  }
  for (const std::string& stream : {cli->out(), cli->err()}) {
    const std::string bare = without_our_styles(stream);
    // (A lone 0x9B byte cannot be looked for: it is part of many a character's UTF-8.)
    for (const std::string raw : {"\x1b", "\x07", "\b", "\r", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"})
      EXPECT_EQ(bare.find(raw), std::string::npos) << ::testing::PrintToString(raw) << " in " << stream;
  }
  EXPECT_NE(cli->err().find("t\\u001B]0;pwned\\u0007"), std::string::npos) << cli->err();
}

TEST_F(CliTest, PromptCommandsAreAnsweredByTheProgramAndNeverSentToTheModel) {
  // After /think every turn is one streamed request.
  server_.enqueue(Reply::sse_pieces({"第一答"}));
  server_.enqueue(Reply::sse_pieces({"第二答"}));
  auto cli = start_on_terminal({}, {{"QUORVEL_MODEL", "deepseek-v4-flash"}});
  ASSERT_TRUE(cli->read_until([](const std::string& out, const std::string&) { return out == "> "; }, 30s))
      << cli->out();
  cli->type("/help\n/think\n/compact\n/foo\n/etc/hosts 里有什么\n/new\n你好\n/exit\n");
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();

  // Each answer is followed by what its turn used, dim (the scripted stream counts one token out).
  const std::string used = "\x1b[0;2m📊 输入 0 · 输出 1 · 约 <¥0.0001\x1b[0m\n";
  EXPECT_EQ(cli->err(),
            "Quorvel · 模型 deepseek-v4-flash · 新会话 · 深度思考：关 · 输入 /help 查看命令\n" + used + used);
  EXPECT_EQ(cli->out(),
            "> 可用命令（不会发送给模型）：\n"
            "  /help     显示这些命令\n"
            "  /new      开始新会话（模型不再看到之前的消息）\n"
            "  /think    切换深度思考（只在本次运行中有效）\n"
            "  /retry    重新生成上一个回答（之前的回答保留为另一个分支）\n"
            "  /compact  压缩对话：请模型总结较早的消息，此后用摘要代替它们发送\n"
            "  /exit     退出（也可以按 Ctrl+D）\n"
            "Ctrl+C 中断正在进行的回答，再按一次退出。\n"
            "> 💭 深度思考已开启（本次运行有效）\n"
            "> ℹ️ 没有可以压缩的内容：最后一轮对话之前还没有新的消息\n"
            "> ❓ 未知命令 /foo，输入 /help 查看可用命令\n"
            "> 第一答\n"
            "> 🆕 已开始新会话，之前的消息不再发给模型\n"
            "> 第二答\n"
            "> ");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].json()["messages"],
            (Json::array({{{"role", "user"}, {"content", "/etc/hosts 里有什么"}}})));
  EXPECT_EQ(requests[1].json()["messages"], (Json::array({{{"role", "user"}, {"content", "你好"}}})));
  for (const auto& request : requests) EXPECT_EQ(request.json()["thinking"], (Json{{"type", "enabled"}}));
}

TEST_F(CliTest, RetryAsksBeforeAWriteRunsAgainAndKeepsBothAnswers) {
  const Json write = Json::array({testing::tool_call(
      "w1", "write_file", {{"file_name", "诗.txt"}, {"content", "床前明月光"}, {"append", true}})});
  for (const char* answer : {"写好了", "又写好了"}) {
    server_.enqueue(Reply::tool_calls(write));
    server_.enqueue(Reply::text(answer));
    server_.enqueue(Reply::sse_pieces({answer}));
  }
  auto cli = start({"--yes"}, "写一句诗\n/retry\n2\n");
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_NE(
      cli->out().find("⚠️ 上一个回答运行过会改动或执行操作的工具：\n"
                      "  · write_file {\"file_name\":\"诗.txt\",\"content\":\"床前明月光\",\"append\":true}\n"
                      "[1] 重新执行  [2] 仅重新回答（把上次的结果交给模型，不再运行）\n"
                      "请选择 1 或 2（回车：仅重新回答）："),
      std::string::npos)
      << cli->out();
  EXPECT_NE(cli->out().find("又写好了"), std::string::npos) << cli->out();
  // Written once: the answer given again had the earlier result instead.
  std::ifstream written(work_.path() / "agent_workspace" / "诗.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "床前明月光");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 6U);
  EXPECT_EQ(requests[3].json()["messages"], (Json::array({{{"role", "user"}, {"content", "写一句诗"}}})));
  EXPECT_EQ(requests[4].json()["messages"][2]["content"], requests[1].json()["messages"][2]["content"]);

  auto store = history::HistoryStore::open(history_file());
  const auto branch = store->all_messages(store->list(10)[0].id);
  ASSERT_EQ(branch.size(), 4U);
  EXPECT_EQ(branch[3].message["content"], "又写好了");
  EXPECT_EQ(branch[1].sibling_count, 2);
}

TEST_F(CliTest, ContinueGoesOnFromTheBranchLastUsed) {
  history::ConversationId id = 0;
  {
    auto store = history::HistoryStore::open(history_file());
    id = store->create_conversation("deepseek-chat");
    store->put_message(id, 0, {{"role", "user"}, {"content", "数字"}});
    store->put_message(id, 1, {{"role", "assistant"}, {"content", "一"}});
    store->cut_branch(id, 1);
    store->put_message(id, 1, {{"role", "assistant"}, {"content", "二"}});
    // The first answer was shown again last, as the window's "‹" does.
    store->switch_to(id, store->every_branch(id)[1].id);
  }
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(Reply::sse_pieces({"好"}));
  auto cli = start({"--continue", "再来"});
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  const Json sent = server_.requests()[0].json()["messages"];
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[1]["content"], "一");
  auto store = history::HistoryStore::open(history_file());
  EXPECT_EQ(store->all_messages(id).size(), 4U);
  EXPECT_EQ(store->all_messages(id)[1].message["content"], "一");
}

TEST_F(CliTest, TheBannerOfAContinuedConversationNamesIt) {
  answer_turn("记住数字 42", "记住了");
  auto cli = start_on_terminal({"--continue"}, {{"QUORVEL_MODEL", "deepseek-v4-flash"}});
  ASSERT_TRUE(cli->read_until([](const std::string& out, const std::string&) { return out == "> "; }, 30s));
  cli->type("/exit\n");
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_EQ(
      cli->err(),
      "Quorvel · 模型 deepseek-v4-flash · 继续会话 #1「记住数字 42」 · 深度思考：关 · 输入 /help 查看命令\n");
}

// A streamed reply of a thinking model as DeepSeek sends it: its reasoning, its answer, its usage.
Reply thinking_stream(const std::vector<std::string>& reasoning, const std::vector<std::string>& answer,
                      const std::string& finish_reason = "stop") {
  std::vector<std::string> writes = {testing::sse_event(testing::stream_chunk({{"role", "assistant"}}))};
  for (const std::string& piece : reasoning)
    writes.push_back(testing::sse_event(testing::stream_chunk({{"reasoning_content", piece}})));
  for (const std::string& piece : answer)
    writes.push_back(testing::sse_event(testing::stream_chunk({{"content", piece}})));
  writes.push_back(testing::sse_event(testing::stream_chunk(Json::object(), finish_reason)));
  Json usage = testing::stream_chunk(Json::object());
  usage["choices"] = Json::array();
  usage["usage"] = {{"prompt_tokens", 1200},
                    {"completion_tokens", 300},
                    {"total_tokens", 1500},
                    {"prompt_cache_hit_tokens", 800},
                    {"prompt_cache_miss_tokens", 400},
                    {"completion_tokens_details", {{"reasoning_tokens", 120}}}};
  writes.push_back(testing::sse_event(usage));
  writes.push_back("data: [DONE]\n\n");
  return Reply::sse_raw(writes).write_pause(0ms);
}

TEST_F(CliTest, TheThinkingSwitchOfTheRunGoesOverModelOptionsJson) {
  struct SwitchCase {
    std::vector<std::string> args;
    std::string options_file;  // model_options.json beside config.json; empty: none
    std::string sent_type;
    std::string said = {};  // on stderr after the file's path
  };
  const SwitchCase cases[] = {
      {{"hi"}, "", "disabled"},
      {{"--think", "hi"}, "", "enabled"},
      {{"hi"}, R"({"thinking": "on"})", "enabled"},
      {{"--no-think", "hi"}, R"({"thinking": "on"})", "disabled"},
      {{"--think", "hi"}, R"({"thinking": "off"})", "enabled"},
      {{"hi"}, R"({"thinking": "sometimes"})", "disabled", R"( 中 "thinking" 只能是 "on"、"off" 或 "auto")"},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.options_file);
    const fs::path options = install_.path() / "bin" / "model_options.json";
    fs::remove(options);
    if (!c.options_file.empty()) install_.write("bin/model_options.json", c.options_file);
    const std::size_t before = server_.requests().size();
    if (c.sent_type == "disabled") server_.enqueue(Reply::text("whole"));
    server_.enqueue(Reply::sse_pieces({"好"}));
    auto cli = start(c.args);
    ASSERT_EQ(cli->wait(30s), 0) << cli->err();
    EXPECT_EQ(cli->out(), "好\n");
    // A file that cannot be read is said, and the defaults hold.
    EXPECT_EQ(cli->err(), c.said.empty() ? "" : "⚠️ " + options.string() + c.said + "\n");
    const auto requests = server_.requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests.back().json()["thinking"], (Json{{"type", c.sent_type}}));
  }
  auto both = start({"--think", "--no-think", "hi"});
  EXPECT_EQ(both->wait(30s), 2);
  EXPECT_NE(both->err().find("❌ 选项 --think 与 --no-think 不能同时使用"), std::string::npos) << both->err();
}

TEST_F(CliTest, TheReasoningGoesToStderrDimOnATerminalAndOnlyTheAnswerToStdout) {
  const std::vector<std::string> reasoning = {"先想", "一想\x1b]0;t\x07", "。"};
  server_.enqueue(thinking_stream(reasoning, {"答", "案"}));
  auto terminal = start_on_terminal({"--think", "问"});
  ASSERT_EQ(terminal->wait(30s), 0) << terminal->err();
  EXPECT_EQ(terminal->err(), "\x1b[0;2m💭 先想一想\\u001B]0;t\\u0007。\x1b[0m\n");
  EXPECT_EQ(terminal->out(), "答案\n");

  server_.enqueue(thinking_stream(reasoning, {"答", "案"}));
  auto piped = start({"--think", "问"});
  ASSERT_EQ(piped->wait(30s), 0) << piped->err();
  EXPECT_EQ(piped->err(), "💭 先想一想\x1b]0;t\x07。\n");
  EXPECT_EQ(piped->out(), "答案\n");
}

TEST_F(CliTest, VerboseAddsUpTheUsageOfTheTurn) {
  server_.enqueue(thinking_stream({"想"}, {"答"}));
  auto cli = start({"--think", "--verbose", "问"});
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_NE(
      cli->err().find(
          "] INFO: 📊 本轮用量（1 次请求）：输入 1200 tokens（缓存命中 800），输出 300 tokens（推理 120），共 "
          "1500 tokens\n"),
      std::string::npos)
      << cli->err();
}

TEST_F(CliTest, AReplacedModelAndACutAnswerAreSaidOnStderr) {
  server_.enqueue(
      Reply::json({{"error", {{"message", "Model Not Exist"}, {"type", "invalid_request_error"}}}}, 400));
  server_.enqueue(Reply::text("whole"));
  server_.enqueue(thinking_stream({}, {"说到一半"}, "length"));
  auto cli = start_on_terminal({"问"}, {{"QUORVEL_MODEL", "deepseek-chat"}});
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_EQ(cli->err(),
            "🔁 模型 deepseek-chat 已停用，已自动改用 deepseek-v4-flash\n"
            "⚠️ 回答已达到长度上限，被截断\n");
  EXPECT_EQ(cli->out(), "说到一半\n");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[1].json()["model"], "deepseek-v4-flash");
}

TEST_F(CliTest, ModelsListsWhatTheServiceOffersAndSaysWhyWhenItCannot) {
  const auto model = [](const std::string& id) {
    return Json{{"id", id}, {"object", "model"}, {"owned_by", "deepseek"}};
  };
  server_.enqueue(Reply::json(
      {{"object", "list"}, {"data", Json::array({model("deepseek-v4-flash"), model("deepseek-v4-pro")})}}));
  auto cli = start({"--models"});
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();
  EXPECT_EQ(cli->out(), "deepseek-v4-flash\ndeepseek-v4-pro\n");
  EXPECT_EQ(cli->err(), "");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-env");

  // An id is text from the service like any other.
  server_.enqueue(Reply::json({{"object", "list"}, {"data", Json::array({model("m\x1b]0;x\x07")})}}));
  auto terminal = start_on_terminal({"--models"});
  ASSERT_EQ(terminal->wait(30s), 0) << terminal->err();
  EXPECT_EQ(terminal->out(), "m\\u001B]0;x\\u0007\n");

  server_.enqueue(Reply::json({{"error",
                                {{"message", "Authentication Fails, Your api key: ****-env is invalid"},
                                 {"type", "authentication_error"},
                                 {"param", nullptr},
                                 {"code", "invalid_request_error"}}}},
                              401));
  auto refused = start({"--models"});
  EXPECT_EQ(refused->wait(30s), 1);
  EXPECT_EQ(refused->out(), "");
  EXPECT_TRUE(refused->err().starts_with("❌ 无法获取模型列表: 获取模型列表失败 (401)")) << refused->err();
  EXPECT_NE(refused->err().find("Authentication Fails"), std::string::npos) << refused->err();
}

TEST_F(CliTest, OnATerminalTheReasoningToolStepAndQuestionFollowOneAnotherEachInItsOwnStyle) {
  install_.write("bin/permissions.json", R"({"mode": "dangerous"})");
  Json asking = {
      {"role", "assistant"},
      {"content", nullptr},
      {"reasoning_content", "要写文件"},
      {"tool_calls",
       Json::array({testing::tool_call("c1", "create_file", {{"file_name", "x.txt"}, {"content", "hi"}})})}};
  server_.enqueue(Reply::message(asking));
  server_.enqueue(Reply::text("done"));
  server_.enqueue(Reply::sse_pieces({"done"}));
  auto cli = start_on_terminal({"写个文件"});
  ASSERT_TRUE(cli->read_until(
      [](const std::string& out, const std::string&) { return out.ends_with("[n] 拒绝 > "); }, 30s))
      << cli->out() << cli->err();
  cli->type("y");
  ASSERT_EQ(cli->wait(30s), 0) << cli->err();

  EXPECT_TRUE(RE2::FullMatch(cli->err(),
                             "\x1b\\[0;2m💭 要写文件\x1b\\[0m\n"
                             "\x1b\\[0;2m🔧 create_file（File Manager） "
                             R"(\{"file_name":"x\.txt","content":"hi"\})"
                             "\x1b\\[0m\n"
                             "\x1b\\[0;2m   ✅ 完成（用时 \\d+\\.\\d 秒）\x1b\\[0m\n"))
      << cli->err();
  EXPECT_TRUE(cli->out().starts_with(
      "\x1b[0m\n🛡️ 工具调用需要确认: create_file（插件: File Manager）\n"))
      << cli->out();
  EXPECT_TRUE(cli->out().ends_with("[n] 拒绝 > 允许一次\ndone\n")) << cli->out();
  EXPECT_TRUE(fs::exists(work_.path() / "agent_workspace" / "x.txt"));
}

TEST_F(CliTest, AttachedFilesAreCopiedIntoTheWorkspaceNamedOnStderrAndTheImageReachesAModelThatSees) {
  // A 1 x 1 PNG: within every service's limits, so it goes byte for byte.
  const std::string png_base64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";
  work_.write("截图.png", base64_decode(png_base64));
  work_.write("说明.txt", "按这个做");
  const std::string named =
      "看看\n\n📎 附件（已保存在工作区中）：\n- attachments/截图.png（图片）\n- attachments/说明.txt";
  struct Case {
    std::string model;
    Json content;
    std::string told;
  };
  const Case cases[] = {
      {"qwen3-vl-plus",
       Json::array(
           {{{"type", "text"}, {"text", named}},
            {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + png_base64}}}}}),
       ""},
      {"deepseek-v4-flash", named,
       "ℹ️ 当前模型不能识别图片，图片仅作为文件附上：截图.png\n"},
  };
  server_.set_validator(testing::image_input_validator({{"qwen3-vl-plus"}}));
  std::size_t request = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    fs::remove_all(work_.path() / "agent_workspace");
    server_.enqueue(Reply::text("whole"));
    server_.enqueue(Reply::sse_pieces({"一个点"}));
    auto env = environment();
    env["QUORVEL_MODEL"] = c.model;
    ChildProcess cli({cli_path().string(), "--attach", "截图.png", "--attach", "说明.txt", "看看"}, env,
                     work_.path());
    ASSERT_EQ(cli.wait(30s), 0) << cli.err();
    EXPECT_EQ(cli.out(), "一个点\n");
    EXPECT_EQ(cli.err(), "📎 已附上 attachments/截图.png\n📎 已附上 attachments/说明.txt\n" + c.told);
    EXPECT_EQ(server_.requests().at(request).json()["messages"][0]["content"], c.content);
    request += 2;
    EXPECT_EQ(testing::read_bytes(work_.path() / "agent_workspace/attachments/说明.txt"), "按这个做");
  }
}

TEST_F(CliTest, AFileThatCannotBeAttachedEndsTheRunBeforeAnythingIsSent) {
  auto cli = start({"--attach", "没有.png", "看看"});
  EXPECT_EQ(cli->wait(30s), 1);
  EXPECT_EQ(cli->err(), "❌ 无法添加附件: 找不到文件：没有.png\n");
  EXPECT_TRUE(server_.requests().empty());
  auto missing_argument = start({"--attach"});
  EXPECT_EQ(missing_argument->wait(30s), 2) << missing_argument->err();
  EXPECT_NE(missing_argument->err().find("选项 --attach 需要一个文件"), std::string::npos)
      << missing_argument->err();
}

}  // namespace
}  // namespace quorvel
