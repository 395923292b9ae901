#include "core/engine/agent_engine.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/plugins/tool_error.h"
#include "support/log_capture.h"
#include "support/queued_root_window.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"
#include "support/waitable_log.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::Reply;
using testing::ScriptedChatServer;
using testing::tool_call;
using testing::ToolsPlugin;

// Tools whose behaviour the tests lean on; `engine` lets a tool abort the turn it runs in.
ToolSet test_tools(std::atomic<AgentEngine*>& engine) {
  ToolSet tools;
  tools.add({"echo",
             "回显",
             {Param::string("text"), Param::integer("times").fallback(1)},
             [](const ToolArgs& args) {
               std::string out;
               for (long long i = 0; i < args.integer("times"); ++i) out += args.text("text");
               return Json(out);
             }},
            ToolEffect::reads());
  tools.add({"repeat",
             "重复字符",
             {Param::integer("count")},
             [](const ToolArgs& args) {
               return Json(std::string(static_cast<std::size_t>(args.integer("count")), 'x'));
             }},
            ToolEffect::reads());
  tools.add({"number", "返回数字", {}, [](const ToolArgs&) { return Json(42); }}, ToolEffect::reads());
  tools.add({"fail_value", "值错误", {}, [](const ToolArgs&) -> Json { throw ToolError::value("坏值"); }},
            ToolEffect::reads());
  tools.add({"fail_other", "其他错误", {}, [](const ToolArgs&) -> Json { throw std::runtime_error("boom"); }},
            ToolEffect::reads());
  tools.add({"abort_turn",
             "中断",
             {},
             [&engine](const ToolArgs&) {
               engine.load()->abort();
               // Work a tool runs sees the abort of its turn.
               return Json(current_cancellation().cancelled() ? "abort seen" : "abort unseen");
             }},
            ToolEffect::reads());
  return tools;
}

class AgentEngineTest : public ::testing::Test {
 protected:
  AgentEngineTest() {
    // The file is empty; what the plugin offers comes from the entry of the same name in the
    // fixture's module map.
    dir_.write("plugins/test_plugin.py", "");
    fixture_.plugins_dir = dir_.path() / "plugins";
    fixture_.modules["plugins.test_plugin"] = {{testing::plugin_member("TestPlugin", [this] {
      auto plugin = std::make_shared<ToolsPlugin>("Test Plugin", test_tools(engine_pointer_));
      // Keeps a share of each plugin, so that a test can look at what it received after the engine
      // has loaded it.
      plugins_made_.push_back(plugin);
      return plugin;
    })}};
  }

  static RetryPolicy fast_retry() {
    RetryPolicy retry;
    // Shrinks the back-off so that a retry costs next to no time; the abort test passes the
    // default policy instead because it needs real waits.
    retry.backoff_factor = 0.001;
    return retry;
  }

  std::unique_ptr<AgentEngine> make_engine(RetryPolicy retry = fast_retry(), const std::string& url = {},
                                           RootWindowPtr root_window = nullptr) {
    auto options = EngineOptions::with_plugins(fixture_.environment());
    options.client.retry = retry;
    auto engine = std::make_unique<AgentEngine>(
        ModelEndpoint{"sk", url.empty() ? server_.url() : url, "deepseek-chat"}, log_.callback(),
        std::move(root_window), std::vector<std::string>{}, options);
    engine_pointer_ = engine.get();
    return engine;
  }

  // Runs one turn, collecting the streamed pieces.
  std::optional<std::string> run(AgentEngine& engine, const std::string& input, bool with_callback = true) {
    // The callback decides the number of requests: a plain answer takes one without it and two
    // with it, the second being streamed.
    if (!with_callback) return engine.process_message(input);
    return engine.process_message(input, [this](const std::string& piece) { pieces_.push_back(piece); });
  }

  std::vector<std::string> roles(const AgentEngine& engine) const {
    std::vector<std::string> out;
    for (const Json& message : engine.chat_history()) out.push_back(message["role"]);
    return out;
  }

  testing::TempDir dir_;
  testing::PluginFixture fixture_;
  ScriptedChatServer server_;
  LogCapture log_;
  std::vector<std::shared_ptr<ToolsPlugin>> plugins_made_;
  // Atomic because a turn, and the tool that reads the pointer, may run on a thread other than the
  // one that stored it.
  std::atomic<AgentEngine*> engine_pointer_{nullptr};
  // Collects over all turns of a test; run does not clear it.
  std::vector<std::string> pieces_;
};

using Roles = std::vector<std::string>;

TEST_F(AgentEngineTest, ConstructionLoadsPluginsAndLogsTheStartLine) {
  const auto window = std::make_shared<testing::QueuedRootWindow>();
  auto engine = make_engine(fast_retry(), {}, window);
  EXPECT_EQ(engine->all_tools_defs().size(), 6U);
  EXPECT_EQ(log_.entries().back().message, "🚀 引擎启动，共加载 1 个插件，注册 6 个工具。");
  // The front end's handle reaches the plugin while it is built, once.
  EXPECT_EQ(plugins_made_.front()->root_windows_seen, std::vector<RootWindowPtr>{window});
}

TEST_F(AgentEngineTest, PlainAnswerWithCallbackAsksTwiceAndKeepsTheStreamedAnswer) {
  server_.enqueue(Reply::text("whole"));
  // The two answers differ on purpose, to show which one is returned and stored.
  server_.enqueue(Reply::sse_pieces({"流", "式"}));
  auto engine = make_engine();
  EXPECT_EQ(run(*engine, "hi"), "流式");
  EXPECT_EQ(pieces_, (std::vector<std::string>{"流", "式"}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_TRUE(requests[0].json().contains("tools"));
  EXPECT_FALSE(requests[1].json().contains("tools"));
  // The streamed request still carries the whole answer it replaces.
  EXPECT_EQ(requests[1].json()["messages"].back()["content"], "whole");
  // The streamed text takes the place of the first answer; the history must not hold both.
  EXPECT_EQ(engine->chat_history(), Json::parse(R"([{"role":"user","content":"hi"},
                                                   {"role":"assistant","content":"流式"}])"));
}

TEST_F(AgentEngineTest, PlainAnswerWithoutCallbackAsksOnceAndPassesNullContentOn) {
  server_.enqueue(Reply::message({{"role", "assistant"}, {"content", nullptr}}));
  auto engine = make_engine();
  // A null content is returned as nullopt, distinct from an empty string, and the message still
  // goes into the history.
  EXPECT_EQ(run(*engine, "hi", false), std::nullopt);
  EXPECT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(roles(*engine), (Roles{"user", "assistant"}));
}

TEST_F(AgentEngineTest, ToolCallsRunInOrderWithResultsAndLogLines) {
  // One call succeeds with arguments, one without, and one names an unknown tool. The unknown one
  // gets an error as its result and does not stop the loop.
  server_.enqueue(Reply::tool_calls(Json::array({
      tool_call("c1", "echo", {{"text", "ab"}, {"times", 2}}),
      tool_call("c2", "number", Json::object()),
      tool_call("c3", "missing_tool", Json::object()),
  })));
  // The arguments hold a raw line break inside a string, which strict JSON forbids, so they pass
  // only through the repair whose log line is checked below.
  Json idless = tool_call("ignored", "echo", "{\"text\": \"line1\nline2\"}");
  idless.erase("id");
  server_.enqueue(Reply::tool_calls(Json::array({idless})));
  server_.enqueue(Reply::text("done"));
  server_.enqueue(Reply::sse_pieces({"done"}));
  auto engine = make_engine();
  EXPECT_EQ(run(*engine, "go"), "done");

  const Json& history = engine->chat_history();
  // Index 0 is the user, 1 the first reply, 2 to 4 its three results, 5 the second reply, 6 its
  // result and 7 the answer.
  EXPECT_EQ(roles(*engine),
            (Roles{"user", "assistant", "tool", "tool", "tool", "assistant", "tool", "assistant"}));
  EXPECT_EQ(history[2], (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "abab"}}));
  EXPECT_EQ(history[3]["content"], "42");
  EXPECT_EQ(history[4]["content"], "❌ 错误：未找到工具 missing_tool");
  // An id-less call is answered under a name made of the iteration and the tool.
  EXPECT_EQ(history[6],
            (Json{{"role", "tool"}, {"tool_call_id", "call_2_echo"}, {"content", "line1\nline2"}}));

  EXPECT_TRUE(log_.contains("🔧 检测到工具调用，共 3 个", "INFO"));
  EXPECT_TRUE(log_.contains("⚙️ 调用工具: echo(text='ab', times=2)", "ACTION"));
  EXPECT_TRUE(log_.contains("✅ 工具执行成功: echo", "SUCCESS"));
  EXPECT_TRUE(log_.contains("❌ 错误：未找到工具 missing_tool", "ERROR"));
  EXPECT_TRUE(log_.contains("✅ 工具调用执行完成，继续下一轮处理...", "INFO"));
  EXPECT_TRUE(log_.contains("🔄 第 3 轮处理...", "THOUGHT"));
  EXPECT_TRUE(log_.contains("✅ JSON修复成功", "SUCCESS"));
}

// Tests both sides of the limit: 10000 characters stay whole, while 10001 are cut to the first
// 10000 and followed by a note with the original length.
TEST_F(AgentEngineTest, LongResultsAreCutAtTenThousandCharacters) {
  struct Case {
    long long count;
    std::string content;
  };
  const Case cases[] = {
      {10'000, std::string(10'000, 'x')},
      {10'001, std::string(10'000, 'x') + "\n\n... (结果过长，已截断，原始长度: 10001 字符)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // Each row uses up exactly two replies, as there is no callback, so nothing is left in the
    // shared server for the next one.
    server_.enqueue(Reply::tool_calls(Json::array({tool_call("c", "repeat", {{"count", c.count}})})));
    server_.enqueue(Reply::text("ok"));
    // A new engine starts with an empty history, which puts the tool's result at index 2 in every
    // row.
    auto engine = make_engine();
    run(*engine, "go", false);
    EXPECT_EQ(engine->chat_history()[2]["content"], c.content);
  }
}

// A ToolError shows its bare text, and another exception has its type name put in front. Arguments
// that do not fit the parameters are reported in the wording of a Python call.
TEST_F(AgentEngineTest, ToolErrorsBecomeResultsByGroupWithTheDiagnosticLines) {
  server_.enqueue(Reply::tool_calls(Json::array({
      tool_call("a", "fail_value", Json::object()),
      tool_call("b", "fail_other", Json::object()),
      tool_call("c", "echo", {{"text", "x"}, {"extra", 1}}),
      tool_call("d", "echo", Json::object()),
  })));
  server_.enqueue(Reply::text("ok"));
  auto engine = make_engine();
  run(*engine, "go", false);
  const Json& history = engine->chat_history();
  EXPECT_EQ(history[2]["content"], "❌ 工具执行错误: 坏值");
  EXPECT_EQ(history[3]["content"], "❌ 工具执行错误: RuntimeError: boom");
  EXPECT_EQ(history[4]["content"], "❌ 工具执行错误: echo() got an unexpected keyword argument 'extra'");
  EXPECT_EQ(history[5]["content"], "❌ 工具执行错误: echo() missing 1 required argument: 'text'");

  const auto messages = log_.messages();
  const auto failure = std::find(messages.begin(), messages.end(), "❌ 工具执行失败: fail_value - 坏值");
  ASSERT_NE(failure, messages.end());
  // The lines below index up to failure[5], so at least six entries must remain from the match
  // onwards.
  ASSERT_GE(messages.end() - failure, 6);
  EXPECT_EQ(failure[1], "🔍 调试信息 - 工具名称: fail_value");
  EXPECT_EQ(failure[2], "🔍 调试信息 - 原始参数 (raw_args): '{}'");
  EXPECT_EQ(failure[3], "🔍 调试信息 - 解析后参数 (args): {}");
  EXPECT_EQ(failure[4], "🔍 调试信息 - 参数类型: dict");
  EXPECT_TRUE(failure[5].starts_with("🔍 调试信息 - AI返回的完整tool_call: {\n  \"id\": \"a\","));
}

TEST_F(AgentEngineTest, ArgumentsBeyondRepairAreAnsweredAndTheFinalAnswerFollows) {
  // Neither text can be repaired: the first is empty, and in the second x is not quoted, so it is
  // no value in JSON or as a Python literal.
  server_.enqueue(
      Reply::tool_calls(Json::array({tool_call("a", "echo", ""), tool_call("b", "echo", "{'text': x}")})));
  server_.enqueue(Reply::sse_pieces({"final"}));
  auto engine = make_engine();
  EXPECT_EQ(run(*engine, "go"), "final");
  const Json& history = engine->chat_history();
  // Only the start and the end are fixed; the parser's own message between them is left open.
  EXPECT_TRUE(history[2]["content"].get<std::string>().starts_with("❌ 参数解析失败: "));
  EXPECT_TRUE(history[2]["content"].get<std::string>().ends_with("。原始参数: "));
  EXPECT_TRUE(history[3]["content"].get<std::string>().ends_with("。原始参数: {'text': x}"));
  EXPECT_TRUE(log_.contains("⚠️ 没有工具调用被执行，生成最终回复", "WARNING"));
  EXPECT_TRUE(log_.contains("🧠 生成最终回复...", "THOUGHT"));
  EXPECT_TRUE(log_.contains("❌ 所有解析方法都失败，原始参数: {'text': x}", "ERROR"));
  const auto requests = server_.requests();
  // As no call ran, the second request is already the final one. It is streamed, so a single SSE
  // reply is enough.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_FALSE(requests[1].json().contains("tools"));
  EXPECT_EQ(roles(*engine), (Roles{"user", "assistant", "tool", "tool", "assistant"}));
}

TEST_F(AgentEngineTest, MalformedCallsAreAbandonedButStillAnswered) {
  // The first call has valid JSON that is a list instead of an object; the second has no function
  // member at all. Each still gets a tool message under its id, so no call in the history is left
  // without an answer.
  server_.enqueue(Reply::tool_calls(Json::array({
      tool_call("a", "echo", "[1, 2]"),
      Json{{"id", "b"}, {"type", "function"}},
  })));
  server_.enqueue(Reply::sse_pieces({"final"}));
  auto engine = make_engine();
  run(*engine, "go");
  const Json& history = engine->chat_history();
  EXPECT_EQ(history[2],
            (Json{{"role", "tool"},
                  {"tool_call_id", "a"},
                  {"content",
                   "❌ 处理工具调用时出现未知错误: AttributeError: 'list' object has no attribute 'items'"}}));
  EXPECT_EQ(history[3],
            (Json{{"role", "tool"}, {"tool_call_id", "b"}, {"content", "❌ 处理工具调用时出错: 'function'"}}));
  EXPECT_TRUE(log_.contains("❌ 处理工具调用时出错: 'function'", "ERROR"));
  EXPECT_TRUE(
      log_.contains("🔍 调试信息 - 当前tool_call: {\n  \"id\": \"b\",\n  \"type\": \"function\"\n}", "ERROR"));
  // Neither call ran, so the loop ends and the final answer is asked for without tools.
  EXPECT_TRUE(log_.contains("⚠️ 没有工具调用被执行，生成最终回复", "WARNING"));
}

TEST_F(AgentEngineTest, ArgumentsOfEveryJsonKind) {
  struct Case {
    Json arguments;  // the "arguments" member itself, not its text
    std::string result;
  };
  const Case cases[] = {
      {{{"text", "obj"}}, "obj"},
      {"{\"text\": \"txt\"}", "txt"},
      {42, "❌ 处理工具调用时出现未知错误: AttributeError: 'int' object has no attribute 'items'"},
      {nullptr, "❌ 处理工具调用时出现未知错误: AttributeError: 'NoneType' object has no attribute 'items'"},
      {true, "❌ 处理工具调用时出现未知错误: AttributeError: 'bool' object has no attribute 'items'"},
      {Json::array({1}),
       "❌ 处理工具调用时出现未知错误: AttributeError: 'list' object has no attribute 'items'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    // Built by hand so that the arguments keep their JSON kind instead of being turned into text.
    Json call = {
        {"id", "c"}, {"type", "function"}, {"function", {{"name", "echo"}, {"arguments", c.arguments}}}};
    server_.enqueue(Reply::tool_calls(Json::array({call})));
    server_.enqueue(Reply::text("ok"));
    auto engine = make_engine();
    // In the first two rows "ok" answers the round after the tool ran; in the others no tool ran,
    // so it answers the final request.
    EXPECT_EQ(run(*engine, "go", false), "ok");
    EXPECT_EQ(engine->chat_history()[2]["content"], c.result);
  }
}

// An empty list does not count as a plain answer: the reply is kept, the loop ends and a final
// answer is asked for, which leaves two assistant messages in a row.
TEST_F(AgentEngineTest, EmptyToolCallsEndTheLoopWithAFinalAnswerAfterThatReply) {
  server_.enqueue(Reply::message({{"role", "assistant"}, {"content", "x"}, {"tool_calls", Json::array()}}));
  server_.enqueue(Reply::sse_pieces({"final"}));
  auto engine = make_engine();
  EXPECT_EQ(run(*engine, "go"), "final");
  EXPECT_TRUE(log_.contains("🧠 生成最终回复...", "THOUGHT"));
  EXPECT_EQ(roles(*engine), (Roles{"user", "assistant", "assistant"}));
}

TEST_F(AgentEngineTest, TwentyIterationsOfToolCallsEndInOneFinalRequest) {
  // Every reply asks for another tool, so only the iteration limit can end the loop.
  for (int i = 0; i < 20; ++i)
    server_.enqueue(Reply::tool_calls(Json::array({tool_call("c", "number", Json::object())})));
  server_.enqueue(Reply::sse_pieces({"enough"}));
  auto engine = make_engine();
  EXPECT_EQ(run(*engine, "go"), "enough");
  EXPECT_EQ(server_.requests().size(), 21U);
  EXPECT_TRUE(log_.contains("⚠️ 达到最大迭代次数，生成最终回复", "WARNING"));
  // One user message, 20 pairs of reply and tool result, and the final answer make 42.
  EXPECT_EQ(engine->chat_history().size(), 1U + 20 * 2 + 1);
}

// The second tool still runs after the abort, so both calls of the reply have results; the queued
// "never" is not fetched.
TEST_F(AgentEngineTest, AbortWhileAToolRunsFinishesTheIterationAndAsksNoMore) {
  server_.enqueue(Reply::tool_calls(
      Json::array({tool_call("a", "abort_turn", Json::object()), tool_call("b", "number", Json::object())})));
  server_.enqueue(Reply::text("never"));
  auto engine = make_engine();
  EXPECT_EQ(run(*engine, "go"), "[已中断]");
  EXPECT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(roles(*engine), (Roles{"user", "assistant", "tool", "tool"}));
  EXPECT_EQ(engine->chat_history()[2]["content"], "abort seen");
}

TEST_F(AgentEngineTest, AbortDuringARequestDropsItsReply) {
  // The delay leaves the other thread time to abort while the request is still waiting for its
  // headers.
  server_.enqueue(Reply::text("late").delay_headers(300ms));
  auto engine = make_engine();
  // Aborts only once the server has seen the request, so the abort falls into the wait and not
  // before the turn.
  std::thread aborter([&] {
    while (server_.requests().empty()) std::this_thread::sleep_for(5ms);
    engine->abort();
  });
  EXPECT_EQ(run(*engine, "go"), "[已中断]");
  aborter.join();
  // The late reply is not appended; the user's message stays.
  EXPECT_EQ(roles(*engine), (Roles{"user"}));
}

TEST_F(AgentEngineTest, AbortEndsEveryWaitOfTheTurnAtOnce) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::size_t requests_before_abort;
    std::string outcome;  // the answer, or "raised: " and the error's message
    std::size_t history_size;
  };
  const auto retry_after = [](const char* seconds) { return Reply::status(429, {{"Retry-After", seconds}}); };
  std::vector<Case> cases;
  cases.push_back({"whole answer that is late", {}, 1, "[已中断]", 1});
  cases.back().replies.push_back(Reply::text("late").delay_headers(1h));
  cases.push_back({"back-off after 503", {}, 2, "[已中断]", 1});
  for (int i = 0; i < 4; ++i) cases.back().replies.push_back(Reply::status(503));
  cases.push_back({"Retry-After of a minute", {}, 1, "[已中断]", 1});
  cases.back().replies.push_back(retry_after("60"));
  cases.push_back({"stream that stalls", {}, 2, "[已中断]", 2});
  cases.back().replies.push_back(Reply::text("whole"));
  cases.back().replies.push_back(Reply::sse_pieces({"a", "b"}).stall_after(2, 1h));
  // An hour is not waited for at all: the server's answer ends the turn.
  cases.push_back(
      {"Retry-After of an hour", {}, 1, "raised: 429 Client Error: Too Many Requests for url: ", 1});
  cases.back().replies.push_back(retry_after("3600"));

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<ScriptedChatServer>();
    const std::string url = server->url();
    for (Reply& reply : c.replies) server->enqueue(std::move(reply));
    // The real back-off: waits of 0, 2 and 4 seconds.
    auto engine = make_engine(RetryPolicy{}, url);
    std::future<std::string> outcome = std::async(std::launch::async, [&] {
      try {
        return run(*engine, "go").value_or("null");
      } catch (const std::exception& error) {
        return "raised: " + std::string(error.what());
      }
    });
    EXPECT_TRUE(
        testing::eventually([&] { return server->requests().size() >= c.requests_before_abort; }, 10s));
    engine->abort();
    EXPECT_EQ(outcome.wait_for(1500ms), std::future_status::ready);
    const std::size_t requests = server->requests().size();
    // Ends whatever the abort did not, so that a failing row fails instead of hanging.
    server.reset();
    const std::string expected =
        c.outcome.starts_with("raised: ")
            ? c.outcome + url + "\n服务返回：Too Many Requests — 请求过于频繁或已达到速率上限，请稍后再试"
            : c.outcome;
    EXPECT_EQ(outcome.get(), expected);
    EXPECT_EQ(requests, c.requests_before_abort);
    EXPECT_EQ(engine->chat_history().size(), c.history_size);
  }
}

// A failed turn does not take back its user message, so the next turn leaves two user messages
// before the answer.
TEST_F(AgentEngineTest, ModelErrorsPropagateAndKeepWhatWasAppended) {
  server_.enqueue(Reply::status(401));
  auto engine = make_engine();
  EXPECT_THROW(run(*engine, "go"), RequestError);
  EXPECT_EQ(roles(*engine), (Roles{"user"}));
  // The next turn starts from the same history.
  server_.enqueue(Reply::text("a"));
  server_.enqueue(Reply::sse_pieces({"a"}));
  EXPECT_EQ(run(*engine, "again"), "a");
  EXPECT_EQ(roles(*engine), (Roles{"user", "user", "assistant"}));
}

}  // namespace
}  // namespace quorvel
