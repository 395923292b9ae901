#include <gtest/gtest.h>

#include "core/engine/model_catalog.h"
#include "core/engine/model_client.h"
#include "core/wire/anthropic_messages.h"
#include "support/anthropic_messages_server.h"
#include "support/log_capture.h"

namespace quorvel {
namespace {

using testing::LogCapture;
using testing::LogEntry;
using testing::Reply;
using testing::ScriptedChatServer;
namespace anthropic = testing::anthropic;

constexpr const char* kKey = "sk-ant-test-key";

const Json kTools = Json::parse(R"([{"type":"function","function":{"name":"echo","description":"回显",
  "parameters":{"type":"object","properties":{"text":{"type":"string"}},"required":["text"]}}},
  {"type":"function","function":{"name":"number","description":"返回数字"}}])");

// A conversation as the other wire made it: a system prompt, two calls answered, a later question.
const Json kConversation = Json::parse(R"([
  {"role":"system","content":"你是助手"},
  {"role":"user","content":"读 a.txt"},
  {"role":"assistant","content":"","reasoning_content":"先读文件","tool_calls":[
    {"id":"c1","type":"function","function":{"name":"echo","arguments":"{\"text\":\"x\"}"}},
    {"id":"c2","type":"function","function":{"name":"number","arguments":"{}"}}]},
  {"role":"tool","tool_call_id":"c1","content":"x"},
  {"role":"tool","tool_call_id":"c2","content":"42"},
  {"role":"assistant","content":"读好了"},
  {"role":"user","content":"再来"}])");

const std::vector<LogEntry> kResetLines = {{"🔄 重置网络连接...", "INFO"}, {"✅ 网络连接已重置", "SUCCESS"}};

class AnthropicWireTest : public ::testing::Test {
 protected:
  AnthropicWireTest() { server_.set_validator(testing::anthropic_messages_validator({kKey})); }

  ModelEndpoint endpoint(std::string model = "claude-sonnet-4-5") const {
    return {kKey, testing::messages_url(server_), std::move(model)};
  }

  ModelClient make_client() {
    ModelClientOptions options;
    options.retry.backoff_factor = 0.001;
    return ModelClient(endpoint(), log_.callback(), abort_token_, options);
  }

  ModelReply stream(ModelClient& client, const Json& messages = kHistory()) {
    ModelRequest request{messages, kTools, true, true};
    request.answer_piece = [this](const std::string& piece) { answer_ += piece; };
    request.reasoning_piece = [this](const std::string& piece) { reasoning_ += piece; };
    return client.request(request);
  }

  static Json kHistory() { return Json::array({{{"role", "user"}, {"content", "你好"}}}); }

  ScriptedChatServer server_;
  LogCapture log_;
  CancellationToken abort_token_;
  std::string answer_;
  std::string reasoning_;
};

TEST(WireForUrl, ThePathSaysWhichFormat) {
  const std::pair<const char*, WireFormat> cases[] = {
      {"https://api.anthropic.com/v1/messages", WireFormat::anthropic_messages},
      {"https://api.deepseek.com/anthropic/v1/messages", WireFormat::anthropic_messages},
      {"http://127.0.0.1:1234/v1/messages/", WireFormat::anthropic_messages},
      {"https://gateway.example/v1/messages?beta=true", WireFormat::anthropic_messages},
      {"https://api.deepseek.com/chat/completions", WireFormat::chat_completions},
      {"https://api.anthropic.com/v1/messages/count_tokens", WireFormat::chat_completions},
      {"https://example.com/messages-api/chat/completions", WireFormat::chat_completions},
      {"", WireFormat::chat_completions},
  };
  for (const auto& [url, format] : cases) EXPECT_EQ(wire_for_url(url), format) << url;
}

TEST_F(AnthropicWireTest, ConversationGoesInTheMessagesShapeWithTheServicesHeaders) {
  server_.enqueue(anthropic::message({testing::text_block("好")}));
  ModelClient client = make_client();
  const ModelReply reply = client.request({kConversation, kTools});
  ASSERT_EQ(reply.message, Json::parse(R"({"role":"assistant","content":"好"})"));
  const testing::RecordedRequest sent = server_.requests().at(0);
  EXPECT_EQ(sent.path, "/v1/messages");
  EXPECT_EQ(sent.header("x-api-key"), kKey);
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);
  // The thought of the other wire has no signature to go with it, so only its calls go back.
  EXPECT_EQ(sent.json(), Json::parse(R"({"model":"claude-sonnet-4-5","max_tokens":2000,"system":"你是助手",
    "messages":[
      {"role":"user","content":"读 a.txt"},
      {"role":"assistant","content":[
        {"type":"tool_use","id":"c1","name":"echo","input":{"text":"x"}},
        {"type":"tool_use","id":"c2","name":"number","input":{}}]},
      {"role":"user","content":[
        {"type":"tool_result","tool_use_id":"c1","content":"x"},
        {"type":"tool_result","tool_use_id":"c2","content":"42"}]},
      {"role":"assistant","content":"读好了"},
      {"role":"user","content":"再来"}],
    "temperature":0.7,
    "tools":[
      {"name":"echo","description":"回显","input_schema":{"type":"object","properties":{"text":{"type":"string"}},
       "required":["text"]}},
      {"name":"number","description":"返回数字","input_schema":{"type":"object","properties":{}}}],
    "tool_choice":{"type":"auto"}})"));
}

TEST_F(AnthropicWireTest, ThinkingAsksForABudgetBelowMaxTokensAndNoTemperature) {
  ModelClient client = make_client();
  const RequestSettings settings{"claude-sonnet-4-5", ThinkingMode::on, ReasoningEffort::high};
  const Json body = client.build_request_body(kHistory(), kTools, false, true, settings);
  EXPECT_EQ(body["max_tokens"], 16384);
  EXPECT_EQ(body["thinking"], Json::parse(R"({"type":"enabled","budget_tokens":14384})"));
  EXPECT_FALSE(body.contains("temperature"));
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_EQ(client.reply_room(settings), 16384);
}

TEST_F(AnthropicWireTest, WholeReplyBecomesAConversationMessageWithItsUsage) {
  const std::vector<Json> blocks = {testing::thinking_block("想一想"), testing::text_block("我来读"),
                                    testing::tool_use_block("toolu_1", "echo", {{"text", "中"}})};
  server_.enqueue(anthropic::message(blocks));
  ModelClient client = make_client();
  const ModelReply reply = client.request({kHistory(), kTools});
  EXPECT_EQ(reply.message, (Json{{"role", "assistant"},
                                 {"content", "我来读"},
                                 {"tool_calls", Json::parse(R"([{"id":"toolu_1","type":"function",
                                   "function":{"name":"echo","arguments":"{\"text\":\"中\"}"}}])")},
                                 {"reasoning_content", "想一想"},
                                 {"thinking_blocks", Json::array({blocks[0]})}}));
  EXPECT_EQ(reply.reasoning, "想一想");
  EXPECT_EQ(reply.finish_reason, "tool_calls");
  ASSERT_TRUE(reply.usage);
  EXPECT_EQ(reply.usage->prompt_tokens, 550);
  EXPECT_EQ(reply.usage->completion_tokens, 42);
  EXPECT_EQ(reply.usage->cache_hit_tokens, 400);
  EXPECT_EQ(reply.usage->cache_miss_tokens, 150);
  EXPECT_EQ(reply.usage->raw, testing::default_anthropic_usage());
}

TEST_F(AnthropicWireTest, NamedEventsSplitAtRandomPointsAreReadWhole) {
  const std::vector<Json> blocks = {testing::thinking_block("先想一想，再读文件 🤔"),
                                    testing::text_block("我来读取文件 📄\n"),
                                    testing::tool_use_block("toolu_1", "echo", {{"text", "中文 \"引号\""}})};
  const Json whole = assistant_message_from_blocks(Json(blocks));
  for (unsigned seed = 1; seed <= 6; ++seed) {
    server_.enqueue(anthropic::stream(blocks, {}, seed));
    ModelClient client = make_client();
    answer_.clear();
    reasoning_.clear();
    const ModelReply reply = stream(client);
    EXPECT_EQ(reply.message, whole) << seed;
    EXPECT_EQ(answer_, "我来读取文件 📄\n") << seed;
    EXPECT_EQ(reasoning_, "先想一想，再读文件 🤔") << seed;
    EXPECT_EQ(reply.finish_reason, "tool_calls") << seed;
    ASSERT_TRUE(reply.usage) << seed;
    EXPECT_EQ(reply.usage->completion_tokens, 42) << seed;
    EXPECT_EQ(reply.usage->prompt_tokens, 550) << seed;
    EXPECT_TRUE(reply.reasoning_time) << seed;
  }
}

TEST_F(AnthropicWireTest, OverloadedIsRetriedLikeUnavailable) {
  server_.enqueue(anthropic::error(529, "overloaded_error", "Overloaded"));
  server_.enqueue(anthropic::error(529, "overloaded_error", "Overloaded"));
  server_.enqueue(anthropic::stream({testing::text_block("终于")}));
  ModelClient client = make_client();
  EXPECT_EQ(stream(client).message["content"], "终于");
  EXPECT_EQ(server_.requests().size(), 3u);

  for (int i = 0; i < 4; ++i) server_.enqueue(anthropic::error(529, "overloaded_error", "Overloaded"));
  try {
    stream(client);
    ADD_FAILURE() << "four overloaded answers";
  } catch (const RequestError& error) {
    EXPECT_EQ(std::string(error.what()),
              "529 Server Error: Overloaded for url: " + testing::messages_url(server_) +
                  "\n服务返回：Overloaded — 服务暂时出现故障，请稍后再试");
  }
  EXPECT_EQ(server_.requests().size(), 7u);
}

TEST_F(AnthropicWireTest, ErrorEventMidStreamFailsTheRequestWithItsMessage) {
  std::vector<Json> events = anthropic::stream_events({testing::text_block("一二三四五六")});
  events.resize(4);  // message_start, the block's start, a ping, its first piece
  events.push_back(anthropic::error_event("overloaded_error", "Overloaded"));
  server_.enqueue(anthropic::split_events(events, 7));
  ModelClient client = make_client();
  EXPECT_THROW(stream(client), RequestError);
  EXPECT_EQ(answer_, "一二");
  std::vector<LogEntry> expected = {{"❌ API 请求失败: Overloaded", "ERROR"}};
  expected.insert(expected.end(), kResetLines.begin(), kResetLines.end());
  EXPECT_EQ(log_.entries(), expected);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(AnthropicWireTest, RefusalsAreToldInTheServicesWordsWithTheHint) {
  struct Case {
    ModelEndpoint endpoint;
    std::string message;
  };
  const std::string url = testing::messages_url(server_);
  const Case cases[] = {
      {{"sk-ant-other", url, "claude-sonnet-4-5"},
       "401 Client Error: Unauthorized for url: " + url +
           "\n服务返回：invalid x-api-key — API 密钥无效或已失效，请在 设置 → API 设置 中检查密钥"},
      {{kKey, url, "claude-9"},
       "404 Client Error: Not Found for url: " + url +
           "\n服务返回：model: claude-9 — 模型 claude-9 不存在，请在 设置 → API 设置 中选择"},
  };
  for (const Case& refused : cases) {
    ModelClient client(refused.endpoint, log_.callback(), abort_token_);
    try {
      client.request({kHistory(), kTools});
      ADD_FAILURE() << refused.message;
    } catch (const RequestError& error) {
      EXPECT_EQ(error.what(), refused.message);
    }
  }
}

TEST_F(AnthropicWireTest, ModelListAndConnectionCheckUseTheSameHeaders) {
  const ModelList list = list_models(endpoint(), abort_token_);
  EXPECT_EQ(list.error, "");
  EXPECT_EQ(list.models,
            (std::vector<std::string>{"claude-sonnet-4-5", "claude-haiku-4-5", "claude-opus-4-1"}));
  EXPECT_EQ(server_.requests().at(0).path, "/v1/models");

  server_.enqueue(anthropic::message({testing::text_block("h")}, "max_tokens"));
  const ConnectionCheck works = check_connection(endpoint(), abort_token_);
  EXPECT_EQ(works.verdict, ConnectionCheck::Verdict::works);
  EXPECT_EQ(works.message, "✅ 连接成功：claude-sonnet-4-5 可以使用");
  EXPECT_EQ(
      server_.requests().at(1).json(),
      Json::parse(
          R"({"model":"claude-sonnet-4-5","max_tokens":1,"messages":[{"role":"user","content":"hi"}]})"));

  EXPECT_EQ(check_connection(endpoint("claude-9"), abort_token_).verdict,
            ConnectionCheck::Verdict::model_unknown);
  ModelEndpoint other_key = endpoint();
  other_key.api_key = "sk-ant-other";
  EXPECT_EQ(check_connection(other_key, abort_token_).verdict, ConnectionCheck::Verdict::key_refused);
}

TEST(ChatCompletionsWire, ThinkingBlocksOfTheOtherWireAreLeftOutAndTheRestGoesAsItIs) {
  const Json blocks =
      Json::array({testing::thinking_block("想"), testing::tool_use_block("toolu_1", "number", {})});
  Json history = kConversation;
  history.push_back(assistant_message_from_blocks(blocks));
  ModelClient client({"sk", "https://api.deepseek.com/chat/completions", "deepseek-v4-flash"}, {}, {});
  const Json sent = client.build_request_body(history, kTools, true, false)["messages"];
  Json expected = history;
  expected.back().erase("thinking_blocks");
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(sent.back()["reasoning_content"], "想");
}

}  // namespace
}  // namespace quorvel
