// Reading what services send beside the answer: thinking in each of its forms, usage, odd escapes.

#include <gtest/gtest.h>

#include "core/engine/agent_engine.h"
#include "core/engine/model_client.h"
#include "core/engine/model_reply.h"
#include "core/engine/service_profiles.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel {
namespace {

using testing::Reply;
using testing::ScriptedChatServer;

const Json kHistory = Json::array({{{"role", "user"}, {"content", "hi"}}});

TEST(ThinkTagSplitter, AThinkingBlockAtTheStartIsTakenOutHoweverThePiecesCutIt) {
  struct Case {
    std::vector<std::string> pieces;
    std::string reasoning;
    std::string answer;
    std::vector<std::string> answer_pieces;  // the non-empty answer pieces as they come out
  };
  const Case cases[] = {
      {{"<think>想</think>答"}, "想", "答", {"答"}},
      {{"<thi", "nk>先想", "想</th", "ink>\n\n", "答案"}, "先想想", "答案", {"答案"}},
      {{"\n <think>", "x</think>  y", "z"}, "x", "yz", {"y", "z"}},
      {{"<", "think>a</", "/think>b", "</think>c"}, "a<//think>b", "c", {"c"}},
      {{"<thinking is fun"}, "", "<thinking is fun", {"<thinking is fun"}},
      {{"<thi", "s is html>"}, "", "<this is html>", {"<this is html>"}},
      {{"plain ", "<think>not at the start</think>"},
       "",
       "plain <think>not at the start</think>",
       {"plain ", "<think>not at the start</think>"}},
      {{"<think>never closed", " at all"}, "never closed at all", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces.front());
    ThinkTagSplitter splitter;
    std::string reasoning;
    std::string answer;
    std::vector<std::string> answer_pieces;
    const auto take = [&](ThinkTagSplitter::Split split) {
      reasoning += split.reasoning;
      answer += split.answer;
      if (!split.answer.empty()) answer_pieces.push_back(split.answer);
    };
    for (const std::string& piece : c.pieces) take(splitter.feed(piece));
    take(splitter.finish());
    EXPECT_EQ(reasoning, c.reasoning);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(answer_pieces, c.answer_pieces);
    std::string whole;
    for (const std::string& piece : c.pieces) whole += piece;
    EXPECT_EQ(split_inline_thinking(whole), std::make_pair(c.reasoning, c.answer));
  }
}

TEST(TokenUsage, EachServicesCountsAreRead) {
  struct Case {
    const char* name;
    Json usage;
    std::int64_t prompt, completion, reasoning, hit, miss;
  };
  const Case cases[] = {
      {"DeepSeek",
       {{"prompt_tokens", 100},
        {"completion_tokens", 40},
        {"prompt_cache_hit_tokens", 64},
        {"prompt_cache_miss_tokens", 36},
        {"completion_tokens_details", {{"reasoning_tokens", 30}}}},
       100,
       40,
       30,
       64,
       36},
      {"OpenAI",
       {{"prompt_tokens", 50}, {"completion_tokens", 5}, {"prompt_tokens_details", {{"cached_tokens", 20}}}},
       50,
       5,
       -1,
       20,
       30},
      {"bare", {{"prompt_tokens", 7}, {"completion_tokens", 3}, {"total_tokens", 10}}, 7, 3, -1, -1, -1},
      {"not an object", Json("n/a"), -1, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TokenUsage usage = token_usage_from(c.usage);
    EXPECT_EQ(usage.prompt_tokens, c.prompt);
    EXPECT_EQ(usage.completion_tokens, c.completion);
    EXPECT_EQ(usage.reasoning_tokens, c.reasoning);
    EXPECT_EQ(usage.cache_hit_tokens, c.hit);
    EXPECT_EQ(usage.cache_miss_tokens, c.miss);
  }
}

class ModelRepliesTest : public ::testing::Test {
 protected:
  ModelClient client() { return ModelClient({"sk", server_.url(), "local-model"}, {}, CancellationToken()); }

  // One request streamed, its pieces collected.
  ModelReply ask(bool stream) {
    ModelClient model = client();
    const Json tools = Json::array();
    ModelRequest request{kHistory, tools, false, stream, ThinkingMode::on};
    request.answer_piece = [this](const std::string& piece) { answer_.push_back(piece); };
    request.reasoning_piece = [this](const std::string& piece) { reasoning_.push_back(piece); };
    return model.request(request);
  }

  ScriptedChatServer server_;
  std::vector<std::string> answer_;
  std::vector<std::string> reasoning_;
};

TEST_F(ModelRepliesTest, InlineThinkingOfALocalServerIsKeptApartFromTheAnswer) {
  server_.enqueue(Reply::sse_pieces({"<thi", "nk>先想", "想</th", "ink>\n\n答", "案"}));
  ModelReply streamed = ask(true);
  EXPECT_EQ(streamed.message,
            Json({{"role", "assistant"}, {"content", "答案"}, {"reasoning_content", "先想想"}}));
  EXPECT_EQ(reasoning_, (std::vector<std::string>{"先想", "想"}));
  EXPECT_EQ(answer_, (std::vector<std::string>{"答", "案"}));

  server_.enqueue(Reply::text("<think>x</think>\n答案"));
  const ModelReply whole = ask(false);
  EXPECT_EQ(whole.message, Json({{"role", "assistant"}, {"content", "答案"}, {"reasoning_content", "x"}}));
  EXPECT_EQ(whole.reasoning, "x");
}

TEST_F(ModelRepliesTest, OpenRoutersReasoningAndItsDetailsAreKeptAsSent) {
  server_.enqueue(Reply::sse_deltas(
      {{{"reasoning", "想"},
        {"reasoning_details",
         {{{"type", "reasoning.text"}, {"text", "想"}, {"index", 0}, {"format", "unknown"}}}}},
       {{"reasoning", "好了"},
        {"reasoning_details", {{{"type", "reasoning.text"}, {"text", "好了"}, {"index", 0}}}}},
       {{"content", "答"}},
       {{"tool_calls",
         {{{"index", 0},
           {"id", "c1"},
           {"type", "function"},
           {"function", {{"name", "missing"}, {"arguments", "{}"}}},
           {"extra_content", {{"google", {{"thought_signature", "sig"}}}}}}}}}},
      "tool_calls"));
  const ModelReply reply = ask(true);
  EXPECT_EQ(reply.message,
            Json({{"role", "assistant"},
                  {"content", "答"},
                  {"reasoning", "想好了"},
                  {"reasoning_details",
                   {{{"type", "reasoning.text"}, {"text", "想好了"}, {"index", 0}, {"format", "unknown"}}}},
                  {"tool_calls",
                   {{{"id", "c1"},
                     {"type", "function"},
                     {"function", {{"name", "missing"}, {"arguments", "{}"}}},
                     {"extra_content", {{"google", {{"thought_signature", "sig"}}}}}}}}}));
  EXPECT_EQ(reply.finish_reason, "tool_calls");
  EXPECT_EQ(reasoning_, (std::vector<std::string>{"想", "好了"}));
}

TEST_F(ModelRepliesTest, AWholeReplyWithALoneSurrogateEscapeIsRepairedNotFailed) {
  server_.enqueue(Reply::raw(200, R"({"choices":[{"message":{"role":"assistant","content":"半个\ud83d"}}]})",
                             {{"Content-Type", "application/json"}}));
  EXPECT_EQ(ask(false).message["content"], "半个\xEF\xBF\xBD");
}

TEST_F(ModelRepliesTest, AThinkingConversationOnAnotherServiceSendsBackWhatItGot) {
  testing::TempDir dir;
  dir.write("plugins/.keep", "");
  testing::PluginFixture fixture;
  fixture.plugins_dir = dir.path() / "plugins";
  auto options = EngineOptions::with_plugins(fixture.environment());
  options.model_options.thinking = ThinkingMode::on;
  AgentEngine engine({"sk", server_.url(), "openai/gpt-oss"}, {}, nullptr, {}, options);
  const Json call = {{"index", 0},
                     {"id", "c1"},
                     {"type", "function"},
                     {"function", {{"name", "missing"}, {"arguments", "{}"}}},
                     {"extra_content", {{"google", {{"thought_signature", "sig"}}}}}};
  server_.enqueue(Reply::sse_deltas(
      {{{"reasoning", "查"},
        {"reasoning_details", {{{"type", "reasoning.encrypted"}, {"data", "abc"}, {"index", 0}}}}},
       {{"tool_calls", {call}}}},
      "tool_calls"));
  server_.enqueue(Reply::sse_deltas({{{"content", "好"}}}));
  EXPECT_EQ(engine.process_message("go", TurnEvents{}), "好");
  ASSERT_EQ(server_.requests().size(), 2U);
  const Json sent = server_.requests()[1].json()["messages"][1];
  EXPECT_EQ(sent["reasoning"], "查");
  EXPECT_EQ(sent["reasoning_details"],
            Json::parse(R"([{"type":"reasoning.encrypted","data":"abc","index":0}])"));
  EXPECT_EQ(sent["tool_calls"][0]["extra_content"], call["extra_content"]);
  // A service nobody knows gets nothing added but the streaming.
  EXPECT_FALSE(server_.requests()[0].json().contains("stream_options"));
  EXPECT_EQ(server_.requests()[0].json()["max_tokens"], 2000);
}

}  // namespace
}  // namespace quorvel
