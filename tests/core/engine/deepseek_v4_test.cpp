// Turns against a server that checks requests the way DeepSeek's V4 API does.

#include <gtest/gtest.h>

#include "core/engine/agent_engine.h"
#include "core/engine/model_catalog.h"
#include "core/history/conversation_recorder.h"
#include "support/log_capture.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel {
namespace {

using testing::DeepSeekV4Rules;
using testing::Reply;
using testing::ScriptedChatServer;

constexpr const char* kKey = "sk-4f9c2a7d1e6b8c3a5f0e9d2b7c4a1e6f";

// What the user is shown and the service told, gathered from the turn's events.
struct Seen {
  std::vector<std::string> answer;
  std::vector<std::string> reasoning;
  std::vector<TurnNotice> notices;
  std::vector<TokenUsage> usage;

  TurnEvents events() {
    TurnEvents events;
    events.answer_piece = [this](const std::string& piece) { answer.push_back(piece); };
    events.reasoning_piece = [this](const std::string& piece) { reasoning.push_back(piece); };
    events.notice = [this](const TurnNotice& notice) { notices.push_back(notice); };
    events.usage = [this](const TokenUsage& counts) { usage.push_back(counts); };
    return events;
  }
};

Json deepseek_usage(int prompt, int completion, int reasoning, int hit) {
  return {{"prompt_tokens", prompt},
          {"completion_tokens", completion},
          {"total_tokens", prompt + completion},
          {"prompt_tokens_details", {{"cached_tokens", hit}}},
          {"completion_tokens_details", {{"reasoning_tokens", reasoning}}},
          {"prompt_cache_hit_tokens", hit},
          {"prompt_cache_miss_tokens", prompt - hit}};
}

class DeepSeekV4Test : public ::testing::Test {
 protected:
  DeepSeekV4Test() {
    dir_.write("plugins/.keep", "");
    fixture_.plugins_dir = dir_.path() / "plugins";
    server_.set_validator(testing::deepseek_v4_validator(DeepSeekV4Rules{kKey}));
  }

  std::unique_ptr<AgentEngine> make_engine(const std::string& model,
                                           ThinkingMode thinking = ThinkingMode::off) {
    auto options = EngineOptions::with_plugins(fixture_.environment());
    options.client.retry.total = 0;
    options.model_options.thinking = thinking;
    options.model_substitution = substitution_;
    options.make_history_recorder = [this](const std::string& name) {
      return std::make_shared<history::ConversationRecorder>(store_, name, log_.callback());
    };
    return std::make_unique<AgentEngine>(ModelEndpoint{kKey, server_.url(), model}, log_.callback(), nullptr,
                                         std::vector<std::string>{}, options);
  }

  testing::TempDir dir_;
  testing::PluginFixture fixture_;
  ScriptedChatServer server_;
  testing::LogCapture log_;
  std::shared_ptr<ModelSubstitution> substitution_ = std::make_shared<ModelSubstitution>();
  std::shared_ptr<history::HistoryStore> store_ =
      history::HistoryStore::open(dir_.path() / "history.sqlite3");
};

TEST_F(DeepSeekV4Test, TheDefaultsAnswerOnTheFirstTry) {
  server_.enqueue(Reply::text("你好！"));
  server_.enqueue(Reply::sse_pieces({"你好", "！"}));
  auto engine = std::make_unique<AgentEngine>(ModelEndpoint{kKey, server_.url()}, LogCallback{}, nullptr,
                                              std::vector<std::string>{},
                                              EngineOptions::with_plugins(fixture_.environment()));
  Seen seen;
  EXPECT_EQ(engine->process_message("你好", seen.events()), "你好！");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  for (const auto& request : requests) {
    EXPECT_EQ(request.json()["model"], "deepseek-v4-flash");
    EXPECT_EQ(request.json()["thinking"], Json({{"type", "disabled"}}));
    EXPECT_EQ(request.json()["max_tokens"], 2000);
  }
  EXPECT_TRUE(seen.notices.empty());
}

TEST_F(DeepSeekV4Test, ARetiredNameIsAnsweredByItsSuccessorForTheRestOfTheRun) {
  struct Case {
    const char* retired;
    const char* thinking_type;
    const char* log_line;
  };
  const Case cases[] = {
      {"deepseek-chat", "disabled", "🔁 模型 deepseek-chat 已停用，本次运行改用 deepseek-v4-flash"},
      {"deepseek-reasoner", "enabled",
       "🔁 模型 deepseek-reasoner 已停用，本次运行改用 deepseek-v4-flash（深度思考）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retired);
    ScriptedChatServer server;
    server.set_validator(testing::deepseek_v4_validator(DeepSeekV4Rules{kKey}));
    auto substitution = std::make_shared<ModelSubstitution>();
    const auto engine_for = [&] {
      auto options = EngineOptions::with_plugins(fixture_.environment());
      options.model_substitution = substitution;
      return std::make_unique<AgentEngine>(ModelEndpoint{kKey, server.url(), c.retired}, log_.callback(),
                                           nullptr, std::vector<std::string>{}, options);
    };
    log_.clear();
    server.enqueue(Reply::message({{"role", "assistant"}, {"content", "好"}, {"reasoning_content", "嗯"}}));
    const bool thinks = std::string(c.thinking_type) == "enabled";
    // Without thinking the answer is asked for again as a stream; a thinking successor's is final.
    if (!thinks) server.enqueue(Reply::sse_pieces({"好"}));
    Seen seen;
    EXPECT_EQ(engine_for()->process_message("hi", seen.events()), "好");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), thinks ? 2U : 3U);
    EXPECT_EQ(requests[0].json()["model"], c.retired);
    EXPECT_EQ(requests[1].json()["model"], "deepseek-v4-flash");
    EXPECT_EQ(requests[1].json()["thinking"]["type"], c.thinking_type);
    ASSERT_EQ(seen.notices.size(), 1U);
    EXPECT_EQ(seen.notices[0].kind, TurnNotice::Kind::model_replaced);
    EXPECT_EQ(seen.notices[0].text,
              std::string("🔁 模型 ") + c.retired + " 已停用，已自动改用 deepseek-v4-flash");
    // One line says it; the refusal itself is no failure of the turn.
    EXPECT_TRUE(log_.contains(c.log_line, "WARNING"));
    for (const std::string& line : log_.messages()) {
      EXPECT_FALSE(line.starts_with("❌")) << line;
      if (line.starts_with("🔁")) {
        EXPECT_EQ(line, c.log_line);
      }
    }

    // A new engine of the same front end asks the successor at once, without a notice.
    if (thinks) {
      server.enqueue(Reply::sse_deltas({{{"reasoning_content", "嗯"}}, {{"content", "再见"}}}));
    } else {
      server.enqueue(Reply::text("再见"));
      server.enqueue(Reply::sse_pieces({"再见"}));
    }
    Seen again;
    EXPECT_EQ(engine_for()->process_message("bye", again.events()), "再见");
    requests = server.requests();
    EXPECT_EQ(requests.back().json()["model"], "deepseek-v4-flash");
    EXPECT_EQ(requests.size(), thinks ? 3U : 5U);
    EXPECT_TRUE(again.notices.empty());
  }
}

TEST_F(DeepSeekV4Test, AThinkingToolTurnStreamsEveryStepAndItsResumePassesTheRoundTripCheck) {
  server_.enqueue(
      Reply::sse_deltas({{{"reasoning_content", "要先"}},
                         {{"reasoning_content", "读文件"}},
                         {{"tool_calls",
                           {{{"index", 0},
                             {"id", "call_1"},
                             {"type", "function"},
                             {"function", {{"name", "missing"}, {"arguments", ""}}}}}}},
                         {{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "{\"file_"}}}}}}},
                         {{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "name\": \"a\"}"}}}}}}}},
                        "tool_calls", deepseek_usage(100, 30, 20, 64)));
  server_.enqueue(
      Reply::sse_deltas({{{"reasoning_content", "看到了"}}, {{"content", "文件"}}, {{"content", "是空的"}}},
                        "stop", deepseek_usage(150, 12, 5, 128)));
  auto engine = make_engine("deepseek-v4-flash", ThinkingMode::on);
  Seen seen;
  EXPECT_EQ(engine->process_message("读一下 a", seen.events()), "文件是空的");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);  // the last step's stream is the answer: nothing asked twice
  for (const auto& request : requests) {
    const Json body = request.json();
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["thinking"], Json({{"type", "enabled"}}));
    EXPECT_EQ(body["reasoning_effort"], "high");
    EXPECT_EQ(body["max_tokens"], 65536);
    EXPECT_EQ(body["stream_options"], Json({{"include_usage", true}}));
  }
  const Json assistant = {{"role", "assistant"},
                          {"content", ""},
                          {"reasoning_content", "要先读文件"},
                          {"tool_calls",
                           {{{"id", "call_1"},
                             {"type", "function"},
                             {"function", {{"name", "missing"}, {"arguments", R"({"file_name": "a"})"}}}}}}};
  EXPECT_EQ(requests[1].json()["messages"][1], assistant);
  EXPECT_EQ(seen.reasoning, (std::vector<std::string>{"要先", "读文件", "看到了"}));
  EXPECT_EQ(seen.answer, (std::vector<std::string>{"文件", "是空的"}));
  ASSERT_EQ(seen.usage.size(), 2U);
  EXPECT_EQ(seen.usage[1].prompt_tokens, 150);
  EXPECT_EQ(seen.usage[1].completion_tokens, 12);
  EXPECT_EQ(seen.usage[1].reasoning_tokens, 5);
  EXPECT_EQ(seen.usage[1].cache_hit_tokens, 128);
  EXPECT_EQ(seen.usage[1].cache_miss_tokens, 22);
  for (const Json& message : engine->chat_history()) {
    EXPECT_FALSE(message.contains("usage"));
    EXPECT_FALSE(message.contains("finish_reason"));
  }

  // The store keeps the messages as the service sent them and, beside them, what the turn learnt.
  const std::optional<history::ConversationId> id = store_->latest_conversation();
  ASSERT_TRUE(id);
  const auto stored = store_->all_messages(*id);
  ASSERT_EQ(stored.size(), 4U);
  EXPECT_EQ(stored[1].message, assistant);
  EXPECT_EQ(stored[1].details["finish_reason"], "tool_calls");
  EXPECT_EQ(stored[3].details["usage"], deepseek_usage(150, 12, 5, 128));
  EXPECT_EQ(stored[3].details["finish_reason"], "stop");
  EXPECT_TRUE(stored[3].details["reasoning_ms"].is_number_integer());
  EXPECT_EQ(stored[3].message["reasoning_content"], "看到了");

  // Opened again in a new engine, the conversation goes on without the service refusing it.
  auto resumed = make_engine("deepseek-v4-flash", ThinkingMode::on);
  auto recorder = std::make_shared<history::ConversationRecorder>(store_, "deepseek-v4-flash");
  resumed->resume(recorder->continue_conversation(*id), recorder);
  server_.enqueue(Reply::sse_deltas({{{"reasoning_content", "好"}}, {{"content", "还是空的"}}}));
  Seen later;
  EXPECT_EQ(resumed->process_message("再看一次", later.events()), "还是空的");
  ASSERT_EQ(server_.requests().size(), 3U);
  EXPECT_EQ(server_.requests()[2].json()["messages"][1], assistant);
}

TEST_F(DeepSeekV4Test, AnAbortWhileTheModelThinksEndsTheTurnAndKeepsNothingOfTheReply) {
  server_.enqueue(Reply::sse_deltas({{{"reasoning_content", "先想"}}, {{"reasoning_content", "再想"}}})
                      .stall_after(2, std::chrono::hours(1)));
  auto engine = make_engine("deepseek-v4-flash", ThinkingMode::on);
  Seen seen;
  TurnEvents events = seen.events();
  events.reasoning_piece = [&](const std::string& piece) {
    seen.reasoning.push_back(piece);
    engine->abort();
  };
  EXPECT_EQ(engine->process_message("想一想", events), "[已中断]");
  EXPECT_EQ(seen.reasoning, (std::vector<std::string>{"先想"}));
  EXPECT_EQ(engine->chat_history().size(), 1U);
  EXPECT_EQ(server_.requests().size(), 1U);
}

TEST_F(DeepSeekV4Test, ErrorsSayWhatTheServiceSaidAndWhy) {
  const Json refused_history =
      Json::array({{{"role", "user"}, {"content", "hi"}},
                   {{"role", "assistant"},
                    {"content", ""},
                    {"tool_calls", {testing::tool_call("c1", "missing", Json::object())}}},
                   {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "x"}}});
  struct Case {
    const char* name;
    std::string key;
    std::string model;
    bool balance_empty;
    ThinkingMode thinking;
    std::string expected;  // after "{status text} for url: {url}"
  };
  const std::string url = server_.url();
  const Case cases[] = {
      {"unknown model", kKey, "deepseek-xyz", false, ThinkingMode::off,
       "400 Client Error: Bad Request for url: " + url +
           "\n服务返回：Model Not Exist — 模型 deepseek-xyz 不存在，请在 设置 → API 设置 中选择"},
      {"wrong key", "sk-wrong-key-0000000000000000abcd", "deepseek-v4-flash", false, ThinkingMode::off,
       "401 Client Error: Unauthorized for url: " + url +
           "\n服务返回：Authentication Fails, Your api key: ****abcd is invalid — API "
           "密钥无效或已失效，请在 设置 → API 设置 中检查密钥"},
      {"empty balance", kKey, "deepseek-v4-flash", true, ThinkingMode::off,
       "402 Client Error: Payment Required for url: " + url +
           "\n服务返回：Insufficient Balance — 账户余额不足，请充值后再试"},
      {"thinking dropped", kKey, "deepseek-v4-flash", false, ThinkingMode::on,
       "400 Client Error: Bad Request for url: " + url + "\n服务返回：" + testing::kReasoningNotPassedBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_validator(testing::deepseek_v4_validator(DeepSeekV4Rules{kKey, c.balance_empty}));
    ModelClientOptions options;
    options.retry.total = 0;
    ModelClient client({c.key, url, c.model}, log_.callback(), CancellationToken(), options);
    const Json tools = Json::array();
    ModelRequest request{refused_history, tools, false, false, c.thinking};
    try {
      client.request(request);
      ADD_FAILURE() << "no error";
    } catch (const RequestError& error) {
      EXPECT_EQ(std::string(error.what()), c.expected);
    }
  }
}

TEST_F(DeepSeekV4Test, OtherServicesErrorShapesAreReadAndTheKeyNeverShows) {
  const std::string url = server_.url();
  server_.set_validator({});
  struct Case {
    const char* name;
    std::string model;
    Reply reply;
    std::string expected;
  };
  const std::string long_message(400, 'x');
  Case cases[] = {
      {"Ollama's unknown model", "qwen9",
       Reply::json({{"error", "model \"qwen9\" not found, try pulling it first"}}, 404),
       "404 Client Error: Not Found for url: " + url +
           "\n服务返回：model \"qwen9\" not found, try pulling it first — 模型 qwen9 不存在，请在 设置 → API "
           "设置 中选择"},
      {"a page that is no API", "m", Reply::raw(404, "<html>404 page not found</html>"),
       "404 Client Error: Not Found for url: " + url +
           "\n服务返回：API 地址可能有误，请在 设置 → API 设置 中检查地址"},
      {"a rate limit", "m", Reply::json({{"message", "Rate limit reached for requests"}}, 429),
       "429 Client Error: Too Many Requests for url: " + url +
           "\n服务返回：Rate limit reached for requests — 请求过于频繁或已达到速率上限，请稍后再试"},
      {"a long message", "m", Reply::json({{"error", {{"message", long_message}}}}, 500),
       "500 Server Error: Internal Server Error for url: " + url + "\n服务返回：" + std::string(300, 'x') +
           "… — 服务暂时出现故障，请稍后再试"},
      {"the key repeated", "m",
       Reply::json({{"error", {{"message", std::string("Incorrect API key provided: ") + kKey + "."}}}}, 401),
       "401 Client Error: Unauthorized for url: " + url +
           "\n服务返回：Incorrect API key provided: ***. — API 密钥无效或已失效，请在 设置 → API 设置 "
           "中检查密钥"},
      {"a piece of the key repeated", "m",
       Reply::json(
           {{"error", {{"message", std::string("bad key ") + std::string(kKey).substr(3, 20) + "..."}}}},
           403),
       "403 Client Error: Forbidden for url: " + url},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    server_.enqueue(std::move(c.reply));
    ModelClientOptions options;
    options.retry.total = 0;
    ModelClient client({kKey, url, c.model}, log_.callback(), CancellationToken(), options);
    try {
      client.send_request(Json::array({{{"role", "user"}, {"content", "hi"}}}), Json::array());
      ADD_FAILURE() << "no error";
    } catch (const RequestError& error) {
      const std::string text = error.what();
      if (std::string(c.name) == "a piece of the key repeated") {
        EXPECT_TRUE(text.starts_with(c.expected)) << text;
      } else {
        EXPECT_EQ(text, c.expected);
      }
      EXPECT_EQ(text.find(std::string(kKey).substr(3, 12)), std::string::npos) << text;
    }
    for (const std::string& line : log_.messages())
      EXPECT_EQ(line.find(std::string(kKey).substr(3, 12)), std::string::npos) << line;
  }
}

TEST_F(DeepSeekV4Test, ACutAnswerIsSaidToTheUserAndInTheLog) {
  struct Case {
    const char* finish_reason;
    const char* text;
  };
  const Case cases[] = {
      {"length", "⚠️ 回答已达到长度上限，被截断"},
      {"content_filter", "⚠️ 回答被服务的内容审核拦截，未能完整生成"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finish_reason);
    log_.clear();
    server_.enqueue(Reply::json({{"choices",
                                  {{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", "一半"}}},
                                    {"finish_reason", c.finish_reason}}}}}));
    auto engine = make_engine("deepseek-v4-flash");
    Seen seen;
    TurnEvents events = seen.events();
    events.answer_piece = {};  // one whole request
    EXPECT_EQ(engine->process_message("写长文", events), "一半");
    ASSERT_EQ(seen.notices.size(), 1U);
    EXPECT_EQ(seen.notices[0].kind, TurnNotice::Kind::answer_cut);
    EXPECT_EQ(seen.notices[0].text, c.text);
    EXPECT_TRUE(log_.contains(c.text, "WARNING"));
  }
}

TEST_F(DeepSeekV4Test, TheModelListAndTheConnectionCheckSpeakChinese) {
  const ModelList list = list_models({kKey, server_.url(), "deepseek-v4-flash"}, CancellationToken());
  EXPECT_EQ(list.error, "");
  EXPECT_EQ(list.models, (std::vector<std::string>{"deepseek-v4-flash", "deepseek-v4-pro"}));
  EXPECT_EQ(server_.requests().back().method, "GET");
  EXPECT_EQ(server_.requests().back().path, "/v1/models");
  EXPECT_EQ(server_.requests().back().header("Authorization"), std::string("Bearer ") + kKey);

  const ModelList refused =
      list_models({"sk-wrong-key-0000000000000000abcd", server_.url(), "m"}, CancellationToken());
  EXPECT_TRUE(refused.models.empty());
  EXPECT_EQ(refused.error,
            "获取模型列表失败 (401)\n服务返回：Authentication Fails, Your api key: ****abcd is invalid — API "
            "密钥无效或已失效，请在 设置 → API 设置 中检查密钥");

  using Verdict = ConnectionCheck::Verdict;
  struct Case {
    ModelEndpoint endpoint;
    Verdict verdict;
    std::string message;
  };
  const Case cases[] = {
      {{kKey, server_.url(), "deepseek-v4-flash"}, Verdict::works, "✅ 连接成功：deepseek-v4-flash 可以使用"},
      {{"sk-wrong-key-0000000000000000abcd", server_.url(), "deepseek-v4-flash"},
       Verdict::key_refused,
       "❌ API 密钥被拒绝，请检查密钥（服务返回：Authentication Fails, Your api key: ****abcd is invalid）"},
      {{kKey, server_.url(), "deepseek-chat"},
       Verdict::model_unknown,
       "❌ 模型 deepseek-chat 不存在，请选择服务提供的模型（服务返回：Model Not Exist）"},
      {{kKey, "api.deepseek.com/chat/completions", "deepseek-v4-flash"},
       Verdict::url_wrong,
       "❌ API 地址无效：请填写以 http:// 或 https:// 开头的完整地址"},
  };
  server_.enqueue(Reply::text("h"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ConnectionCheck check = check_connection(c.endpoint, CancellationToken());
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.message, c.message);
  }
  EXPECT_EQ(server_.requests().back().json()["max_tokens"], 1);

  // Nothing listens on a port just closed.
  std::string closed_url;
  {
    ScriptedChatServer gone;
    closed_url = gone.url();
  }
  const ConnectionCheck unreachable = check_connection({kKey, closed_url, "m"}, CancellationToken());
  EXPECT_EQ(unreachable.verdict, Verdict::unreachable);
  EXPECT_TRUE(unreachable.message.starts_with("❌ 无法连接到服务器：")) << unreachable.message;
  const CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(list_models({kKey, server_.url(), "m"}, cancelled).error, "已取消");
}

}  // namespace
}  // namespace quorvel
