// Conversations longer than the model's window: what is sent is shortened, the history never is.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/engine/agent_engine.h"
#include "core/engine/context_window.h"
#include "core/engine/request_fitting.h"
#include "core/engine/service_window.h"
#include "core/history/conversation_recorder.h"
#include "support/log_capture.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel {
namespace {

using testing::ContextWindowRules;
using testing::Reply;
using testing::ScriptedChatServer;
using testing::tool_call;
using testing::ToolsPlugin;
using testing::WindowFamily;

// ---- what a refusal says ----

struct RefusalCase {
  const char* service;
  long status;
  const char* body;
  bool refusal;
  std::optional<std::int64_t> window;
};

TEST(ContextRefusalTest, EachServicesWordingIsReadWithTheWindowItNames) {
  const RefusalCase cases[] = {
      {"DeepSeek / OpenAI", 400,
       R"({"error":{"message":"This model's maximum context length is 131072 tokens. However, you requested 140000 tokens (138000 in the messages, 2000 in the completion). Please reduce the length of the messages or completion.","type":"invalid_request_error","param":null,"code":"invalid_request_error"}})",
       true, 131'072},
      {"OpenAI, code only", 400,
       R"({"error":{"message":"Request too large","type":"invalid_request_error","code":"context_length_exceeded"}})",
       true, std::nullopt},
      {"vLLM", 400,
       R"({"object":"error","message":"'max_tokens' or 'max_completion_tokens' is too large: 2000. This model's maximum context length is 4096 tokens and your request has 3000 input tokens (2000 > 4096 - 3000).","type":"BadRequestError","param":null,"code":400})",
       true, 4'096},
      {"llama.cpp", 400,
       R"({"error":{"code":400,"message":"the request exceeds the available context size, try increasing it","type":"exceed_context_size_error","n_prompt_tokens":14429,"n_ctx":8192}})",
       true, 8'192},
      {"llama.cpp, older", 500,
       R"({"error":{"code":500,"message":"the request exceeds the available context size. try increasing the context size or enable context shift","type":"exceed_context_size_error","n_prompt_tokens":1407,"n_ctx":256}})",
       true, 256},
      {"Ollama", 400, R"({"error":"prompt too long; exceeded max context length by 42 tokens"})", true,
       std::nullopt},
      {"DashScope (Qwen)", 400,
       R"({"error":{"message":"<400> InternalError.Algo.InvalidParameter: Range of input length should be [1, 129024]","type":"invalid_request_error","param":null,"code":"invalid_parameter_error"}})",
       true, 129'024},
      {"Moonshot (Kimi)", 400,
       R"({"error":{"message":"Invalid request: Your request exceeded model token limit: 262144","type":"invalid_request_error"}})",
       true, 262'144},
      {"Zhipu (GLM)", 400, R"({"error":{"code":"1261","message":"Prompt 超长"}})", true, std::nullopt},
      {"Anthropic Messages", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 210034 tokens > 200000 maximum"}})",
       true, 200'000},
      {"Anthropic Messages, with the reply's room", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"input length and `max_tokens` exceed context limit: 187254 + 20000 > 200000, decrease input length or `max_tokens` and try again"}})",
       true, 200'000},
      {"unknown model", 400, R"({"error":{"message":"Model Not Exist","type":"invalid_request_error"}})",
       false, std::nullopt},
      {"rate limit", 429, R"({"error":{"message":"Rate limit reached for requests","type":"requests"}})",
       false, std::nullopt},
      {"an answer", 200, R"({"choices":[{"message":{"content":"maximum context length is 5 tokens"}}]})",
       false, std::nullopt},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.service);
    const std::optional<ContextRefusal> refusal = context_refusal_of(c.status, c.body);
    ASSERT_EQ(refusal.has_value(), c.refusal);
    if (refusal) {
      EXPECT_EQ(refusal->window, c.window);
    }
  }
}

TEST(ContextWindowTest, ScriptsAreCountedApartAndWindowsNamedShort) {
  EXPECT_EQ(estimated_tokens("你好，世界"), 5);
  EXPECT_EQ(estimated_tokens(std::string(300, 'a')), 100);
  EXPECT_EQ(estimated_tokens("Привет"), 3);
  const std::pair<std::int64_t, const char*> labels[] = {
      {131'072, "128k"}, {128'000, "128k"}, {40'000, "40k"}, {8'192, "8k"}, {900, "900"}};
  for (const auto& [window, label] : labels) EXPECT_EQ(window_label(window), label);
  EXPECT_EQ(known_context_window("moonshot-v1-32k"), 32'768);
  EXPECT_EQ(known_context_window("my-local-model"), std::nullopt);
  ModelOptions options;
  options.other_members["context_window"] = 16'384;
  EXPECT_EQ(configured_context_window(options), 16'384);
  options.other_members["context_window"] = "big";
  EXPECT_EQ(configured_context_window(options), std::nullopt);
}

// ---- what is left out, and in which order ----

Json user(const std::string& text) {
  return {{"role", "user"}, {"content", text}};
}
Json calls(std::vector<std::string> ids, std::string reasoning = {}) {
  Json list = Json::array();
  for (const std::string& id : ids) list.push_back(tool_call(id, "read", {{"name", id}}));
  Json message = {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", list}};
  if (!reasoning.empty()) message["reasoning_content"] = reasoning;
  return message;
}
Json result(const std::string& id, std::size_t length) {
  return {{"role", "tool"}, {"tool_call_id", id}, {"content", std::string(length, 'r')}};
}
Json answer(const std::string& text) {
  return {{"role", "assistant"}, {"content", text}};
}

// One sent message in a word: "u:读 a", "c:c1,c2", "t:c1" (whole), "t:c1~" (stub), "t:c4/" (cut), "c:c3~"
// (its reasoning left out), "a:答".
std::string shape(const Json& message) {
  const std::string role = message["role"];
  if (role == "user") return "u:" + message["content"].get<std::string>();
  if (role == "tool") {
    const std::string content = message["content"];
    const std::string id = message["tool_call_id"];
    if (content.starts_with("（较早的工具结果")) return "t:" + id + "~";
    if (content.find("只发送了前") != std::string::npos) return "t:" + id + "/";
    return "t:" + id;
  }
  if (!message.contains("tool_calls")) return "a:" + message["content"].get<std::string>();
  std::string ids;
  for (const Json& call : message["tool_calls"])
    ids += (ids.empty() ? "" : ",") + call["id"].get<std::string>();
  const bool thought_left_out = message.value("reasoning_content", Json("")) == "（已省略）";
  return "c:" + ids + (thought_left_out ? "~" : "");
}

// Every call sent has its results sent, and every result its call before it.
void expect_calls_answered(const Json& sent) {
  std::vector<std::string> open;
  for (const Json& message : sent) {
    if (message["role"] == "tool") {
      const auto found = std::find(open.begin(), open.end(), message["tool_call_id"].get<std::string>());
      ASSERT_NE(found, open.end()) << "result without its call: " << message["tool_call_id"];
      open.erase(found);
      continue;
    }
    EXPECT_TRUE(open.empty()) << "a call lost its result";
    if (message.contains("tool_calls"))
      for (const Json& call : message["tool_calls"]) open.push_back(call["id"]);
  }
}

TEST(RequestFittingTest, OldResultsGoFirstThenReasoningThenWholeExchangesNeverSplittingACall) {
  const Json history = Json::array({
      user("读 a"),
      calls({"c1", "c2"}),
      result("c1", 6000),
      result("c2", 4500),
      answer("答0"),  //
      user("读 b"),
      calls({"c3"}, std::string(1500, 'y')),
      result("c3", 3000),
      answer("答1"),  //
      user("读 c"),
      calls({"c4"}),
      result("c4", 3000),
  });
  std::vector<MessageCost> costs;
  for (const Json& message : history) costs.push_back(message_cost(message));
  const std::size_t turn_start = 9;
  using Shapes = std::vector<std::string>;
  const Shapes whole_current = {"u:读 c", "c:c4", "t:c4"};
  const struct {
    std::int64_t budget;
    Shapes sent;  // empty: the history goes as it is
  } cases[] = {
      {7000, {}},
      {5000,
       {"u:读 a", "c:c1,c2", "t:c1~", "t:c2", "a:答0", "u:读 b", "c:c3", "t:c3", "a:答1", "u:读 c", "c:c4",
        "t:c4"}},
      {3500,
       {"u:读 a", "c:c1,c2", "t:c1~", "t:c2~", "a:答0", "u:读 b", "c:c3", "t:c3", "a:答1", "u:读 c", "c:c4",
        "t:c4"}},
      {2500,
       {"u:读 a", "c:c1,c2", "t:c1~", "t:c2~", "a:答0", "u:读 b", "c:c3", "t:c3~", "a:答1", "u:读 c", "c:c4",
        "t:c4"}},
      {1500,
       {"u:读 a", "c:c1,c2", "t:c1~", "t:c2~", "a:答0", "u:读 b", "c:c3~", "t:c3~", "a:答1", "u:读 c", "c:c4",
        "t:c4"}},
      {1250, {"u:读 b", "c:c3~", "t:c3~", "a:答1", "u:读 c", "c:c4", "t:c4"}},
      {1100, whole_current},
      {500, {"u:读 c", "c:c4", "t:c4/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    const FittedRequest fitted = fit_request(history, costs, turn_start, c.budget);
    if (c.sent.empty()) {
      EXPECT_FALSE(fitted.shortened());
      continue;
    }
    ASSERT_TRUE(fitted.shortened());
    Shapes sent;
    for (const Json& message : *fitted.messages) sent.push_back(shape(message));
    EXPECT_EQ(sent, c.sent);
    EXPECT_LE(fitted.tokens, c.budget);
    expect_calls_answered(*fitted.messages);
  }
}

TEST(RequestFittingTest, TheNoticeSaysWhatWasLeftOutAndTheWindow) {
  FittedRequest fitted;
  fitted.tool_results_left_out = 12;
  EXPECT_EQ(left_out_notice(fitted, 131'072),
            "ℹ️ 对话较长，较早的 12 条工具结果未发送给模型（上下文上限 128k）");
  fitted.reasoning_left_out = 2;
  fitted.exchanges_left_out = 3;
  fitted.result_cut = true;
  EXPECT_EQ(left_out_notice(fitted, 8'192),
            "ℹ️ 对话较长，较早的 12 条工具结果、2 段思考过程、3 "
            "轮对话未发送给模型，一条过长的工具结果只发送了开头（上下文上限 8k）");
}

// ---- whole conversations against a server with a small window ----

constexpr std::int64_t kWindow = 8'192;
constexpr std::size_t kFileLength = 3'000;

std::string file_text(const std::string& name) {
  std::string text = "文件 " + name + ":\n";
  while (text.size() < kFileLength) text += name + " 的内容 line;\n";
  return text;
}

class SmallWindowTest : public ::testing::TestWithParam<WindowFamily> {
 protected:
  SmallWindowTest() {
    dir_.write("plugins/reader.py", "");
    fixture_.plugins_dir = dir_.path() / "plugins";
    fixture_.modules["plugins.reader"] = {{testing::plugin_member("Reader", [] {
      ToolSet tools;
      tools.add({"read",
                 "读文件",
                 {Param::string("name")},
                 [](const ToolArgs& args) { return Json(file_text(args.text("name"))); }},
                ToolEffect::reads());
      return std::make_shared<ToolsPlugin>("Reader", std::move(tools));
    })}};
    rules_.window = kWindow;
    rules_.family = GetParam();
    server_.set_validator(testing::context_window_validator(rules_));
  }

  std::unique_ptr<AgentEngine> make_engine(ModelOptions model_options = {}) {
    auto options = EngineOptions::with_plugins(fixture_.environment());
    options.client.retry.total = 0;
    options.model_options = std::move(model_options);
    options.learned_windows = std::make_shared<LearnedWindows>(dir_.path() / "context_windows.json");
    options.service_windows = service_windows_;
    options.make_history_recorder = [this](const std::string& name) {
      return std::make_shared<history::ConversationRecorder>(store_, name, log_.callback());
    };
    return std::make_unique<AgentEngine>(ModelEndpoint{"sk", server_.url(), "local-model"}, log_.callback(),
                                         nullptr, std::vector<std::string>{}, options);
  }

  // A turn that reads three files and answers; returns the notices it gave.
  std::vector<TurnNotice> read_three(AgentEngine& engine, int turn) {
    const std::string t = std::to_string(turn);
    server_.enqueue(Reply::tool_calls(Json::array({tool_call("r" + t + "a", "read", {{"name", t + "a"}}),
                                                   tool_call("r" + t + "b", "read", {{"name", t + "b"}}),
                                                   tool_call("r" + t + "c", "read", {{"name", t + "c"}})})));
    server_.enqueue(Reply::text("读完第 " + t + " 轮"));
    std::vector<TurnNotice> notices;
    TurnEvents events;
    events.notice = [&notices](const TurnNotice& notice) { notices.push_back(notice); };
    EXPECT_EQ(engine.process_message("读第 " + t + " 轮的三个文件", events), "读完第 " + t + " 轮");
    return notices;
  }

  void expect_newest_results_sent_whole(int turn) {
    const Json sent = server_.requests().back().json()["messages"];
    ASSERT_GE(sent.size(), 5U);
    const std::string t = std::to_string(turn);
    EXPECT_EQ(sent[sent.size() - 5], Json({{"role", "user"}, {"content", "读第 " + t + " 轮的三个文件"}}));
    for (const char* file : {"a", "b", "c"}) {
      const std::size_t at = sent.size() - 3 + static_cast<std::size_t>(*file - 'a');
      EXPECT_EQ(sent[at]["content"], file_text(t + file));
    }
    expect_calls_answered(sent);
  }

  static void expect_every_result_whole(const std::vector<Json>& messages, int turns) {
    std::vector<std::string> results;
    for (const Json& message : messages)
      if (message["role"] == "tool") results.push_back(message["content"]);
    ASSERT_EQ(results.size(), static_cast<std::size_t>(turns) * 3);
    for (int turn = 1; turn <= turns; ++turn)
      for (const char* file : {"a", "b", "c"})
        EXPECT_EQ(results[static_cast<std::size_t>((turn - 1) * 3 + (*file - 'a'))],
                  file_text(std::to_string(turn) + file));
  }

  // The messages of the request with this index, which must exist.
  Json sent_in(std::size_t request) const { return server_.requests().at(request).json()["messages"]; }

  static bool sends_content(const Json& messages, const std::string& content) {
    return std::any_of(messages.begin(), messages.end(), [&content](const Json& message) {
      return message.value("content", Json()) == content;
    });
  }

  testing::TempDir dir_;
  testing::PluginFixture fixture_;
  std::shared_ptr<ServiceWindows> service_windows_;
  ScriptedChatServer server_;
  ContextWindowRules rules_;
  testing::LogCapture log_;
  std::shared_ptr<history::HistoryStore> store_ =
      history::HistoryStore::open(dir_.path() / "history.sqlite3");
};

TEST_P(SmallWindowTest, AConversationManyWindowsLongKeepsWorkingAcrossAResume) {
  constexpr int kTurns = 6;
  auto engine = make_engine();
  std::vector<std::vector<TurnNotice>> notices;
  for (int turn = 1; turn <= kTurns; ++turn) {
    notices.push_back(read_three(*engine, turn));
    expect_newest_results_sent_whole(turn);
    if (turn <= 2) {
      // While it fits, every request carries the history exactly as held.
      Json held = engine->chat_history();
      held.erase(held.size() - 1);
      EXPECT_EQ(server_.requests().back().json()["messages"], held);
      EXPECT_TRUE(notices.back().empty());
    }
  }
  EXPECT_EQ(*rules_.refusals, 1);
  EXPECT_TRUE(
      log_.contains("⚠️ 请求超出模型的上下文窗口（上限 8k），已缩短后重新发送",
                    level::kWarning));
  // The last turns left the oldest results out, each saying so once.
  for (int turn = 4; turn <= kTurns; ++turn) {
    ASSERT_EQ(notices[static_cast<std::size_t>(turn - 1)].size(), 1U) << turn;
    const TurnNotice& notice = notices[static_cast<std::size_t>(turn - 1)].front();
    EXPECT_EQ(notice.kind, TurnNotice::Kind::context_shortened);
    EXPECT_TRUE(notice.text.starts_with("ℹ️ 对话较长，较早的 ")) << notice.text;
    EXPECT_TRUE(notice.text.ends_with(" 条工具结果未发送给模型（上下文上限 8k）")) << notice.text;
    EXPECT_TRUE(log_.contains(notice.text, level::kInfo));
  }
  expect_every_result_whole(std::vector<Json>(engine->chat_history().begin(), engine->chat_history().end()),
                            kTurns);

  // The next run opens the conversation from the store and knows the window before it asks.
  const std::optional<history::ConversationId> id = store_->latest_conversation();
  ASSERT_TRUE(id);
  engine.reset();
  auto resumed = make_engine();
  auto recorder = std::make_shared<history::ConversationRecorder>(store_, "local-model");
  resumed->resume(recorder->continue_conversation(*id), recorder);
  for (int turn = kTurns + 1; turn <= 2 * kTurns; ++turn) {
    read_three(*resumed, turn);
    expect_newest_results_sent_whole(turn);
  }
  EXPECT_EQ(*rules_.refusals, 1);
  EXPECT_LE(*rules_.largest + 2'000, kWindow);

  std::vector<Json> stored;
  for (const auto& message : store_->all_messages(*id)) stored.push_back(message.message);
  expect_every_result_whole(stored, 2 * kTurns);
  expect_every_result_whole(std::vector<Json>(resumed->chat_history().begin(), resumed->chat_history().end()),
                            2 * kTurns);
}

TEST_P(SmallWindowTest, AWindowSetInTheOptionsIsKeptFromTheFirstRequest) {
  ModelOptions options;
  options.other_members["context_window"] = kWindow;
  auto engine = make_engine(options);
  for (int turn = 1; turn <= 4; ++turn) read_three(*engine, turn);
  expect_newest_results_sent_whole(4);
  EXPECT_EQ(*rules_.refusals, 0);
}

TEST_P(SmallWindowTest, AWindowTheServerStatesOutranksTheSettingFromTheFirstRequest) {
  testing::ServiceMetadataRules metadata;
  metadata.props = testing::llama_cpp_props(kWindow);
  server_.set_validator(
      testing::service_metadata_validator(metadata, testing::context_window_validator(rules_)));
  service_windows_ = std::make_shared<ServiceWindows>(
      [](const ModelEndpoint& endpoint, const CancellationToken& cancellation) {
        return ask_service_window(WindowQuery::llama_props, endpoint, cancellation, std::chrono::seconds(5));
      });
  ModelOptions options;
  options.other_members["context_window"] = 8 * kWindow;
  auto engine = make_engine(options);
  for (int turn = 1; turn <= 4; ++turn) read_three(*engine, turn);
  expect_newest_results_sent_whole(4);
  EXPECT_EQ(*rules_.refusals, 0);
  EXPECT_EQ(*metadata.asked, 1);
}

TEST_P(SmallWindowTest, ASummarySentInPlaceOfTheEarlierExchangesStaysSoAcrossAResume) {
  const std::string first_summary = "用户让我分两轮读了 1a–2c 六个文件，内容都是各自的行。";
  const std::string second_summary = "此前读了 1a–4c 十二个文件，内容都是各自的行。";
  auto engine = make_engine();
  for (int turn = 1; turn <= 3; ++turn) read_three(*engine, turn);
  // Two whole turns of six messages lie before the last one, which stays as it is.
  ASSERT_EQ(engine->compactable_messages(), 12U);
  server_.enqueue(Reply::text(first_summary));
  const std::size_t asked_at = server_.requests().size();
  const Compaction compaction = engine->compact();
  ASSERT_EQ(compaction.outcome, Compaction::Outcome::summarised);
  EXPECT_EQ(compaction.summary, first_summary);
  EXPECT_EQ(compaction.messages, 12U);
  const Json asked = sent_in(asked_at);
  EXPECT_EQ(asked.back(), summary_instruction());
  EXPECT_EQ(asked.front(), Json({{"role", "user"}, {"content", "读第 1 轮的三个文件"}}));
  EXPECT_FALSE(sends_content(asked, "读第 3 轮的三个文件"));
  EXPECT_EQ(server_.requests().at(asked_at).json().contains("tools"), false);
  EXPECT_EQ(engine->compactable_messages(), 0U);

  // From now on the summary goes first, then the last exchange; the old results no longer go.
  std::size_t turn_starts = server_.requests().size();
  read_three(*engine, 4);
  Json sent = sent_in(turn_starts);
  EXPECT_EQ(sent[0], summary_as_sent(first_summary));
  EXPECT_EQ(sent[1], Json({{"role", "user"}, {"content", "读第 3 轮的三个文件"}}));
  for (const char* old : {"1a", "2c"}) EXPECT_FALSE(sends_content(sent, file_text(old))) << old;
  expect_newest_results_sent_whole(4);

  // Reopened from the store, which keeps every message and marks the summary.
  const std::optional<history::ConversationId> id = store_->latest_conversation();
  ASSERT_TRUE(id);
  engine.reset();
  auto resumed = make_engine();
  auto recorder = std::make_shared<history::ConversationRecorder>(store_, "local-model");
  resumed->resume(recorder->continue_conversation(*id), recorder);
  turn_starts = server_.requests().size();
  read_three(*resumed, 5);
  sent = sent_in(turn_starts);
  EXPECT_EQ(sent[0], summary_as_sent(first_summary));
  EXPECT_EQ(sent[1], Json({{"role", "user"}, {"content", "读第 3 轮的三个文件"}}));
  EXPECT_FALSE(sends_content(sent, file_text("1a")));

  // A second summary takes in the first and everything up to the last exchange.
  ASSERT_EQ(resumed->compactable_messages(), 12U);
  server_.enqueue(Reply::text(second_summary));
  const std::size_t second_at = server_.requests().size();
  ASSERT_EQ(resumed->compact().messages, 25U);
  const Json second_asked = sent_in(second_at);
  EXPECT_EQ(second_asked[0], summary_as_sent(first_summary));
  EXPECT_EQ(second_asked[1], Json({{"role", "user"}, {"content", "读第 3 轮的三个文件"}}));
  EXPECT_FALSE(sends_content(second_asked, first_summary));
  turn_starts = server_.requests().size();
  read_three(*resumed, 6);
  sent = sent_in(turn_starts);
  EXPECT_EQ(sent[0], summary_as_sent(second_summary));
  EXPECT_EQ(sent[1], Json({{"role", "user"}, {"content", "读第 5 轮的三个文件"}}));
  EXPECT_FALSE(sends_content(sent, first_summary));

  std::vector<Json> stored;
  std::vector<std::size_t> marked;
  for (const auto& message : store_->all_messages(*id)) {
    stored.push_back(message.message);
    if (summary_covers(message.details)) marked.push_back(*summary_covers(message.details));
  }
  EXPECT_EQ(marked, (std::vector<std::size_t>{12, 25}));
  expect_every_result_whole(stored, 6);
  EXPECT_TRUE(sends_content(Json(stored), first_summary));
  EXPECT_TRUE(sends_content(Json(stored), second_summary));
}

TEST_P(SmallWindowTest, NothingBeforeTheLastExchangeIsNothingToSummarise) {
  auto engine = make_engine();
  EXPECT_EQ(engine->compactable_messages(), 0U);
  EXPECT_EQ(engine->compact().outcome, Compaction::Outcome::nothing_to_summarise);
  read_three(*engine, 1);
  EXPECT_EQ(engine->compactable_messages(), 0U);
  EXPECT_EQ(engine->compact().outcome, Compaction::Outcome::nothing_to_summarise);
  EXPECT_EQ(server_.requests().size(), 2U);
}

TEST_P(SmallWindowTest, AnAbortedSummaryLeavesTheConversationAsItWas) {
  auto engine = make_engine();
  for (int turn = 1; turn <= 2; ++turn) read_three(*engine, turn);
  const Json before = engine->chat_history();
  server_.enqueue(Reply::text("太晚了").delay_headers(std::chrono::hours(1)));
  const std::size_t asked_at = server_.requests().size();
  std::thread aborter([&] {
    while (server_.requests().size() == asked_at) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    engine->abort();
  });
  EXPECT_EQ(engine->compact().outcome, Compaction::Outcome::aborted);
  aborter.join();
  EXPECT_EQ(engine->chat_history(), before);
  EXPECT_EQ(engine->compactable_messages(), 6U);
}

INSTANTIATE_TEST_SUITE_P(Families, SmallWindowTest,
                         ::testing::Values(WindowFamily::openai, WindowFamily::llama_cpp,
                                           WindowFamily::moonshot),
                         [](const ::testing::TestParamInfo<WindowFamily>& family) {
                           switch (family.param) {
                             case WindowFamily::llama_cpp:
                               return std::string("LlamaCpp");
                             case WindowFamily::moonshot:
                               return std::string("Moonshot");
                             case WindowFamily::anthropic:
                               return std::string("Anthropic");
                             case WindowFamily::openai:
                               break;
                           }
                           return std::string("DeepSeekOpenAi");
                         });

}  // namespace
}  // namespace quorvel
