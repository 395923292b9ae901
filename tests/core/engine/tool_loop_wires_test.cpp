// The tool loop over each request format: the same turns, tools, permissions and history, with a
// scripted server that checks what its service checks.

#include <gtest/gtest.h>

#include "core/engine/agent_engine.h"
#include "core/history/conversation_recorder.h"
#include "core/history/history_store.h"
#include "core/permissions/tool_gate.h"
#include "support/anthropic_messages_server.h"
#include "support/log_capture.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel {
namespace {

using testing::Reply;
using testing::ScriptedChatServer;
namespace anthropic = testing::anthropic;

struct Call {
  std::string id;
  std::string name;
  Json arguments;
};
// (call id, result) in the order a request sent them back.
using Results = std::vector<std::pair<std::string, std::string>>;

struct ChatCompletions {
  static constexpr const char* kKey = "sk-test";
  static std::string url(const ScriptedChatServer& server) { return server.url(); }
  static std::string model() { return "deepseek-v4-flash"; }
  static ScriptedChatServer::Validator validator() { return testing::deepseek_v4_validator({kKey}); }
  static constexpr testing::WindowFamily kWindowFamily = testing::WindowFamily::openai;
  // How a call id of Kimi's form goes back.
  static constexpr const char* kKimiIdSent = "functions.number:0";
  static Reply calls(const std::vector<Call>& calls) {
    Json list = Json::array();
    for (const Call& call : calls) list.push_back(testing::tool_call(call.id, call.name, call.arguments));
    return Reply::tool_calls(std::move(list));
  }
  static Reply answer(const std::string& text) { return Reply::text(text); }
  static Reply streamed(const std::vector<std::string>& pieces) { return Reply::sse_pieces(pieces); }
  static Results results(const Json& body) {
    Results out;
    for (const Json& message : body["messages"]) {
      if (message["role"] == "tool") out.emplace_back(message["tool_call_id"], message["content"]);
    }
    return out;
  }
};

struct AnthropicMessages {
  static constexpr const char* kKey = "sk-ant-test";
  static std::string url(const ScriptedChatServer& server) { return testing::messages_url(server); }
  static std::string model() { return "claude-sonnet-4-5"; }
  static ScriptedChatServer::Validator validator() { return testing::anthropic_messages_validator({kKey}); }
  static constexpr testing::WindowFamily kWindowFamily = testing::WindowFamily::anthropic;
  static constexpr const char* kKimiIdSent = "functions_number_0";
  static Reply calls(const std::vector<Call>& calls) {
    Json blocks = Json::array();
    for (const Call& call : calls)
      blocks.push_back(testing::tool_use_block(call.id, call.name, call.arguments));
    return anthropic::message(blocks);
  }
  static Reply answer(const std::string& text) { return anthropic::message({testing::text_block(text)}); }
  static Reply streamed(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    return anthropic::stream({testing::text_block(text)}, {}, 3);
  }
  static Results results(const Json& body) {
    Results out;
    for (const Json& message : body["messages"]) {
      if (message["role"] != "user" || !message["content"].is_array()) continue;
      for (const Json& block : message["content"]) {
        if (block["type"] == "tool_result") out.emplace_back(block["tool_use_id"], block["content"]);
      }
    }
    return out;
  }
};

class DenyEverything final : public ToolApprover {
 public:
  ApprovalDecision approve(const ApprovalRequest& request, const CancellationToken&) override {
    asked.push_back(request.tool_name);
    return ApprovalDecision::deny;
  }
  std::vector<std::string> asked;
};

ToolSet loop_tools() {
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
  tools.add({"number", "返回数字", {}, [](const ToolArgs&) { return Json(42); }}, ToolEffect::reads());
  tools.add({"erase", "删除", {}, [](const ToolArgs&) { return Json("已删除"); }}, ToolEffect::changes());
  return tools;
}

template <typename Wire>
class ToolLoopOverEachWire : public ::testing::Test {
 protected:
  ToolLoopOverEachWire() {
    dir_.write("plugins/loop_plugin.py", "");
    fixture_.plugins_dir = dir_.path() / "plugins";
    fixture_.modules["plugins.loop_plugin"] = {{testing::plugin_member(
        "LoopPlugin", [] { return std::make_shared<testing::ToolsPlugin>("Loop Plugin", loop_tools()); })}};
    server_.set_validator(Wire::validator());
  }

  std::unique_ptr<AgentEngine> make_engine(ModelOptions model_options = {}) {
    return engine_for({Wire::kKey, Wire::url(server_), Wire::model()}, std::move(model_options));
  }

  std::unique_ptr<AgentEngine> engine_for(ModelEndpoint endpoint, ModelOptions model_options,
                                          HistoryRecorderFactory recorder = {},
                                          std::shared_ptr<PermissionStore> permissions = nullptr,
                                          std::shared_ptr<ToolApprover> approver = nullptr) {
    auto options = EngineOptions::with_plugins(fixture_.environment());
    options.client.retry.backoff_factor = 0.001;
    options.model_options = std::move(model_options);
    options.make_history_recorder = std::move(recorder);
    options.permissions = std::move(permissions);
    options.approver = std::move(approver);
    return std::make_unique<AgentEngine>(std::move(endpoint), log_.callback(), nullptr,
                                         std::vector<std::string>{}, options);
  }

  std::vector<std::string> roles(const AgentEngine& engine) const {
    std::vector<std::string> out;
    for (const Json& message : engine.chat_history()) out.push_back(message["role"]);
    return out;
  }

  Results results_sent(std::size_t request) const {
    return Wire::results(server_.requests().at(request).json());
  }

  testing::TempDir dir_;
  testing::PluginFixture fixture_;
  ScriptedChatServer server_;
  testing::LogCapture log_;
};

using Wires = ::testing::Types<ChatCompletions, AnthropicMessages>;
TYPED_TEST_SUITE(ToolLoopOverEachWire, Wires);

TYPED_TEST(ToolLoopOverEachWire, TwoIterationsOfToolsThenTheAnswer) {
  this->server_.enqueue(TypeParam::calls({{"c1", "echo", {{"text", "ab"}, {"times", 2}}}}));
  this->server_.enqueue(
      TypeParam::calls({{"c2", "number", Json::object()}, {"c3", "echo", {{"text", "中"}}}}));
  this->server_.enqueue(TypeParam::answer("完成"));
  const std::unique_ptr<AgentEngine> engine = this->make_engine();
  EXPECT_EQ(engine->process_message("开始"), "完成");
  ASSERT_EQ(this->server_.requests().size(), 3u);
  EXPECT_EQ(this->results_sent(1), (Results{{"c1", "abab"}}));
  EXPECT_EQ(this->results_sent(2), (Results{{"c1", "abab"}, {"c2", "42"}, {"c3", "中"}}));
  EXPECT_EQ(this->roles(*engine), (std::vector<std::string>{"user", "assistant", "tool", "assistant", "tool",
                                                            "tool", "assistant"}));
  const Json& first_call = engine->chat_history()[1]["tool_calls"][0];
  EXPECT_EQ(first_call["function"]["name"], "echo");
  EXPECT_EQ(Json::parse(first_call["function"]["arguments"].template get<std::string>()),
            (Json{{"text", "ab"}, {"times", 2}}));
}

TYPED_TEST(ToolLoopOverEachWire, StreamedFinalAnswerReplacesTheWholeOne) {
  this->server_.enqueue(TypeParam::calls({{"c1", "number", Json::object()}}));
  this->server_.enqueue(TypeParam::answer("整体"));
  this->server_.enqueue(TypeParam::streamed({"流式", "回答"}));
  const std::unique_ptr<AgentEngine> engine = this->make_engine();
  std::string pieces;
  EXPECT_EQ(engine->process_message("算", [&pieces](const std::string& piece) { pieces += piece; }),
            "流式回答");
  EXPECT_EQ(pieces, "流式回答");
  EXPECT_EQ(engine->chat_history().back()["content"], "流式回答");
  EXPECT_EQ(this->results_sent(2), (Results{{"c1", "42"}}));
}

TYPED_TEST(ToolLoopOverEachWire, DeniedCallIsAnsweredSoTheLoopGoesOn) {
  this->server_.enqueue(TypeParam::calls({{"c1", "erase", Json::object()}}));
  this->server_.enqueue(TypeParam::answer("好的，不删"));
  auto approver = std::make_shared<DenyEverything>();
  this->dir_.write("permissions.json", R"({"mode": "all"})");
  const std::unique_ptr<AgentEngine> engine =
      this->engine_for({TypeParam::kKey, TypeParam::url(this->server_), TypeParam::model()}, {}, {},
                       PermissionStore::open(this->dir_.path() / "permissions.json", {}), approver);
  EXPECT_EQ(engine->process_message("删掉"), "好的，不删");
  EXPECT_EQ(approver->asked, (std::vector<std::string>{"erase"}));
  EXPECT_EQ(this->results_sent(1), (Results{{"c1", kDeniedToolResult}}));
}

TYPED_TEST(ToolLoopOverEachWire, ResumedConversationOfTheOtherShapePassesTheServicesChecks) {
  // Made by a tool turn, kept in the store, opened again: whichever wire made it, this one sends it.
  const Json history = Json::parse(R"([
    {"role":"system","content":"你是助手"},
    {"role":"user","content":"数一数"},
    {"role":"assistant","content":null,"tool_calls":[
      {"id":"functions.number:0","type":"function","function":{"name":"number","arguments":"{}"}}]},
    {"role":"tool","tool_call_id":"functions.number:0","content":"42"},
    {"role":"assistant","content":"是 42"}])");
  this->server_.enqueue(TypeParam::answer("还是 42"));
  const std::unique_ptr<AgentEngine> engine = this->make_engine();
  engine->resume(history, nullptr);
  EXPECT_EQ(engine->process_message("再数"), "还是 42");
  // Kimi names its calls "functions.{name}:{index}", an id the Messages API refuses as it stands.
  EXPECT_EQ(this->results_sent(0), (Results{{TypeParam::kKimiIdSent, "42"}}));
}

TYPED_TEST(ToolLoopOverEachWire, RequestTooLongForTheWindowIsShortenedAndAskedAgain) {
  testing::ContextWindowRules rules;
  rules.window = 4'096;
  rules.family = TypeParam::kWindowFamily;
  // The service's own checks first, then its window.
  this->server_.set_validator(
      [checks = TypeParam::validator(), window = testing::context_window_validator(rules)](
          const testing::RecordedRequest& request) -> std::optional<Reply> {
        if (std::optional<Reply> refused = checks(request)) return refused;
        return window(request);
      });
  Json history = Json::array();
  for (int i = 0; i < 6; ++i) {
    history.push_back({{"role", "user"}, {"content", "问题 " + std::to_string(i)}});
    history.push_back({{"role", "assistant"}, {"content", std::string(4'000, 'a' + static_cast<char>(i))}});
  }
  this->server_.enqueue(TypeParam::answer("短了也能答"));
  const std::unique_ptr<AgentEngine> engine = this->make_engine();
  engine->resume(history, nullptr);
  std::vector<TurnNotice> notices;
  TurnEvents events;
  events.notice = [&notices](const TurnNotice& notice) { notices.push_back(notice); };
  EXPECT_EQ(engine->process_message("还记得吗", events), "短了也能答");
  EXPECT_EQ(*rules.refusals, 1);
  ASSERT_EQ(this->server_.requests().size(), 2u);
  EXPECT_LT(this->server_.requests()[1].json()["messages"].size(),
            this->server_.requests()[0].json()["messages"].size());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, TurnNotice::Kind::context_shortened);
  EXPECT_TRUE(this->log_.contains(
      "⚠️ 请求超出模型的上下文窗口（上限 4k），已缩短后重新发送",
      level::kWarning));
}

using AnthropicToolLoop = ToolLoopOverEachWire<AnthropicMessages>;

ModelOptions thinking_on() {
  ModelOptions options;
  options.thinking = ThinkingMode::on;
  return options;
}

TEST_F(AnthropicToolLoop, ThinkingToolTurnHandsItsSignedThoughtsBackAndContinuesOnTheOtherWire) {
  const Json first = testing::thinking_block("要先看看数字");
  server_.enqueue(
      anthropic::stream({first, testing::tool_use_block("toolu_1", "number", Json::object())}, {}, 11));
  server_.enqueue(anthropic::stream(
      {testing::thinking_block("再回显一次"), testing::tool_use_block("toolu_2", "echo", {{"text", "42"}})},
      {}, 12));
  server_.enqueue(
      anthropic::stream({testing::thinking_block("可以回答了"), testing::text_block("答案是 42")}, {}, 13));
  const std::unique_ptr<AgentEngine> engine = make_engine(thinking_on());
  std::string answer;
  std::string reasoning;
  TurnEvents events;
  events.answer_piece = [&answer](const std::string& piece) { answer += piece; };
  events.reasoning_piece = [&reasoning](const std::string& piece) { reasoning += piece; };
  // The service refuses a tool turn whose thinking block is missing or altered, so passing its
  // checks three times is the round trip.
  EXPECT_EQ(engine->process_message("算一算", events), "答案是 42");
  ASSERT_EQ(server_.requests().size(), 3u);
  EXPECT_EQ(answer, "答案是 42");
  EXPECT_EQ(reasoning, "要先看看数字再回显一次可以回答了");
  const Json second = server_.requests()[1].json();
  EXPECT_EQ(second["thinking"], Json::parse(R"({"type":"enabled","budget_tokens":14384})"));
  EXPECT_EQ(second["messages"][1]["content"][0], first);
  EXPECT_EQ(results_sent(2), (Results{{"toolu_1", "42"}, {"toolu_2", "42"}}));

  // The same conversation continued on a chat-completions service that wants its thought back.
  ScriptedChatServer other;
  other.set_validator(testing::deepseek_v4_validator({"sk-ds"}));
  other.enqueue(Reply::sse_pieces({"继续"}));
  const std::unique_ptr<AgentEngine> continued =
      engine_for({"sk-ds", other.url(), "deepseek-v4-flash"}, thinking_on());
  continued->resume(engine->chat_history(), nullptr);
  EXPECT_EQ(continued->process_message("然后呢"), "继续");
  const Json sent = other.requests().at(0).json()["messages"];
  EXPECT_EQ(sent[1]["reasoning_content"], "要先看看数字");
  for (const Json& message : sent) EXPECT_FALSE(message.contains("thinking_blocks")) << message.dump();
}

TEST_F(AnthropicToolLoop, StoredThinkingToolTurnIsContinuedAfterReopening) {
  const std::shared_ptr<history::HistoryStore> store =
      history::HistoryStore::open(dir_.path() / "history.sqlite3");
  const ModelEndpoint endpoint{AnthropicMessages::kKey, AnthropicMessages::url(server_),
                               AnthropicMessages::model()};
  const Json thought = testing::thinking_block("查一下数字");
  server_.enqueue(
      anthropic::stream({thought, testing::tool_use_block("toolu_1", "number", Json::object())}, {}, 21));
  server_.enqueue(anthropic::stream({testing::thinking_block("好了"), testing::text_block("是 42")}, {}, 22));
  {
    const std::unique_ptr<AgentEngine> engine =
        engine_for(endpoint, thinking_on(), [&store](const std::string& model) {
          return std::make_shared<history::ConversationRecorder>(store, model);
        });
    EXPECT_EQ(engine->process_message("数字是多少"), "是 42");
  }
  const std::optional<history::ConversationId> id = store->latest_conversation();
  ASSERT_TRUE(id);
  server_.enqueue(anthropic::stream(
      {testing::thinking_block("再查一次"), testing::tool_use_block("toolu_2", "echo", {{"text", "again"}})},
      {}, 23));
  server_.enqueue(
      anthropic::stream({testing::thinking_block("完成"), testing::text_block("还是 42")}, {}, 24));
  const std::unique_ptr<AgentEngine> reopened = engine_for(endpoint, thinking_on());
  auto recorder = std::make_shared<history::ConversationRecorder>(store, AnthropicMessages::model());
  reopened->resume(recorder->continue_conversation(*id), recorder);
  EXPECT_EQ(reopened->process_message("再确认一下"), "还是 42");
  ASSERT_EQ(server_.requests().size(), 4u);
  // The reopened conversation sends the stored thought exactly as the service issued it.
  EXPECT_EQ(server_.requests()[2].json()["messages"][1]["content"][0], thought);
  EXPECT_EQ(results_sent(3), (Results{{"toolu_1", "42"}, {"toolu_2", "again"}}));
}

TEST_F(AnthropicToolLoop, AnswerStoppedAtMaxTokensIsToldAsCut) {
  server_.enqueue(anthropic::message({testing::text_block("写到一半")}, "max_tokens"));
  const std::unique_ptr<AgentEngine> engine = make_engine();
  std::vector<std::string> notices;
  TurnEvents events;
  events.notice = [&notices](const TurnNotice& notice) { notices.push_back(notice.text); };
  EXPECT_EQ(engine->process_message("写长文", events), "写到一半");
  EXPECT_EQ(notices, (std::vector<std::string>{"⚠️ 回答已达到长度上限，被截断"}));
}

}  // namespace
}  // namespace quorvel
