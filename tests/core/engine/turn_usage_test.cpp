// What a turn used, as its events tell it, as the store keeps it and as its line says it.

#include "core/engine/turn_usage.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/config/model_options.h"
#include "core/engine/agent_engine.h"
#include "core/engine/model_prices.h"
#include "core/history/conversation_recorder.h"
#include "core/history/usage_totals.h"
#include "support/log_capture.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel {
namespace {

using testing::Reply;
using testing::ScriptedChatServer;

struct Counts {
  int prompt;
  int completion;
  int reasoning;
  int hit;
};

// DeepSeek names the cache split at the top of usage; OpenAI-shaped services inside its details.
Json deepseek_usage(const Counts& c) {
  return {{"prompt_tokens", c.prompt},
          {"completion_tokens", c.completion},
          {"total_tokens", c.prompt + c.completion},
          {"completion_tokens_details", {{"reasoning_tokens", c.reasoning}}},
          {"prompt_cache_hit_tokens", c.hit},
          {"prompt_cache_miss_tokens", c.prompt - c.hit}};
}

Json openai_usage(const Counts& c) {
  return {{"prompt_tokens", c.prompt},
          {"completion_tokens", c.completion},
          {"total_tokens", c.prompt + c.completion},
          {"prompt_tokens_details", {{"cached_tokens", c.hit}}},
          {"completion_tokens_details", {{"reasoning_tokens", c.reasoning}}}};
}

Json completion(Json message, Json usage) {
  const bool calls = message.contains("tool_calls");
  Json body = {{"id", "chatcmpl-1"},
               {"object", "chat.completion"},
               {"model", "deepseek-chat"},
               {"choices", Json::array({{{"index", 0},
                                         {"message", std::move(message)},
                                         {"finish_reason", calls ? "tool_calls" : "stop"}}})}};
  if (!usage.is_null()) body["usage"] = std::move(usage);
  return body;
}

Json tool_call_message() {
  return {{"role", "assistant"},
          {"content", nullptr},
          {"tool_calls", Json::array({testing::tool_call("c1", "look_up", {{"what", "时间"}})})}};
}

class TurnUsageTest : public ::testing::Test {
 protected:
  TurnUsageTest() {
    dir_.write("plugins/.keep", "");
    fixture_.plugins_dir = dir_.path() / "plugins";
  }

  std::unique_ptr<AgentEngine> make_engine() {
    auto options = EngineOptions::with_plugins(fixture_.environment());
    options.client.retry.total = 0;
    options.model_options.other_members["context_window"] = 100000;
    options.make_history_recorder = [this](const std::string& name) {
      return std::make_shared<history::ConversationRecorder>(store_, name, log_.callback());
    };
    return std::make_unique<AgentEngine>(ModelEndpoint{"sk-test", server_.url(), "deepseek-chat"},
                                         log_.callback(), nullptr, std::vector<std::string>{}, options);
  }

  // The turn's usage as each request reported it.
  std::vector<UsageCounts> run_turn(AgentEngine& engine) {
    std::vector<UsageCounts> seen;
    TurnEvents events;
    events.turn_usage = [&seen](const UsageCounts& counts) { seen.push_back(counts); };
    engine.process_message("现在几点？", events);
    return seen;
  }

  testing::TempDir dir_;
  testing::PluginFixture fixture_;
  ScriptedChatServer server_;
  testing::LogCapture log_;
  std::shared_ptr<history::HistoryStore> store_ =
      history::HistoryStore::open(dir_.path() / "history.sqlite3");
};

TEST_F(TurnUsageTest, ATurnOfTwoRequestsAddsUpWhatEachReported) {
  const Counts first{1200, 50, 0, 0};
  const Counts second{1400, 300, 120, 1152};
  // (2600 − 1152) × ¥2 + 1152 × ¥0.04 + 350 × ¥8 per million: ¥0.0057.
  const std::string line = "输入 2.6k · 输出 350（思考 120）· 缓存命中 1.2k · 上下文 1% · 约 ¥0.0057";
  for (const auto shape : {deepseek_usage, openai_usage}) {
    server_.enqueue(Reply::json(completion(tool_call_message(), shape(first))));
    server_.enqueue(Reply::json(completion({{"role", "assistant"}, {"content", "三点"}}, shape(second))));
    auto engine = make_engine();
    const std::vector<UsageCounts> seen = run_turn(*engine);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(usage_line(seen[0]), "输入 1.2k · 输出 50 · 缓存命中 0 · 上下文 1% · 约 ¥0.0028");
    const UsageCounts& turn = seen[1];
    EXPECT_EQ(turn.requests, 2);
    EXPECT_EQ(turn.input.tokens, 2600);
    EXPECT_EQ(turn.output.tokens, 350);
    EXPECT_EQ(turn.reasoning.tokens, 120);
    EXPECT_EQ(turn.cache_hit, 1152);
    EXPECT_EQ(turn.last_input.tokens, 1400);
    EXPECT_FALSE(turn.input.estimated || turn.output.estimated || turn.last_input.estimated);
    EXPECT_EQ(usage_line(turn), line);
    // Reopened, the stored details say the same.
    const std::optional<history::ConversationId> id = store_->latest_conversation();
    ASSERT_TRUE(id);
    EXPECT_EQ(usage_line(history::conversation_usage(*store_, *id)), line);
  }
}

TEST_F(TurnUsageTest, WhatTheServiceDidNotReportIsEstimatedAndMarked) {
  server_.enqueue(Reply::json(completion(tool_call_message(), nullptr)));
  server_.enqueue(Reply::json(completion({{"role", "assistant"},
                                          {"content", "现在是下午三点。"},
                                          {"reasoning_content", "用户问时间，工具说十五点。"}},
                                         nullptr)));
  auto engine = make_engine();
  const std::vector<UsageCounts> seen = run_turn(*engine);
  ASSERT_EQ(seen.size(), 2U);
  const UsageCounts& turn = seen[1];
  EXPECT_TRUE(turn.input.estimated && turn.output.estimated && turn.reasoning.estimated);
  EXPECT_GT(turn.input.tokens, 0);
  EXPECT_GT(turn.reasoning.tokens, 0);
  EXPECT_LE(turn.reasoning.tokens, turn.output.tokens);
  EXPECT_FALSE(turn.cache_hit);
  const std::string line = usage_line(turn);
  EXPECT_TRUE(RE2::FullMatch(line, R"(输入 ≈\d+ · 输出 ≈\d+（思考 ≈\d+）· 上下文 ≈<1% · 约 ¥0\.\d+)"))
      << line;
  const std::optional<history::ConversationId> id = store_->latest_conversation();
  ASSERT_TRUE(id);
  EXPECT_EQ(usage_line(history::conversation_usage(*store_, *id)), line);
}

TEST(TurnUsageLabels, TokenCountsAndCostsAreCompact) {
  const std::pair<std::int64_t, const char*> counts[] = {
      {0, "0"},         {850, "850"},    {999, "999"},     {1000, "1k"},   {8040, "8k"},
      {12345, "12.3k"}, {99960, "100k"}, {131072, "131k"}, {999999, "1M"}, {1250000, "1.3M"}};
  for (const auto& [tokens, label] : counts) EXPECT_EQ(token_count_label(tokens), label) << tokens;
  const std::tuple<double, Currency, const char*> costs[] = {
      {0.0, Currency::yuan, "约 ¥0"},       {0.00001, Currency::yuan, "约 <¥0.0001"},
      {0.012, Currency::yuan, "约 ¥0.012"}, {0.00574, Currency::yuan, "约 ¥0.0057"},
      {0.25, Currency::dollar, "约 $0.25"}, {1.234, Currency::dollar, "约 $1.23"},
      {0.0999, Currency::yuan, "约 ¥0.10"}};
  for (const auto& [amount, currency, label] : costs)
    EXPECT_EQ(cost_label(amount, currency), label) << amount;
}

TEST(ModelPrices, KnownModelsArePricedByTheirOwnServiceAndTheFileOverridesThem) {
  testing::TempDir dir;
  const auto file = dir.path() / "model_options.json";
  dir.write("model_options.json", R"({"thinking": "on", "context_window": 64000, "prices": {
      "deepseek-chat": {"input": 1, "cache_hit": 0.1, "output": 2},
      "my-local": {"input": 0.5, "output": 1.5},
      "kimi-k2-0905-preview": {"input": 3, "output": 9, "currency": "USD"},
      "broken": {"input": "free"}}})");
  LoadedModelOptions loaded = load_model_options(file);
  ASSERT_TRUE(loaded.problem.empty()) << loaded.problem;
  // Written again, the prices stay in the file.
  loaded.options.thinking = ThinkingMode::off;
  save_model_options(file, loaded.options);
  const ModelOptions options = load_model_options(file).options;
  const ModelOptions none;

  struct Case {
    const ModelOptions& options;
    const char* url;
    const char* model;
    std::optional<ModelPrice> price;
  };
  const Case cases[] = {
      {none, "https://api.deepseek.com", "deepseek-v4-flash", ModelPrice{2.0, 0.04, 8.0, Currency::yuan}},
      {none, "https://api.deepseek.com", "deepseek-v4-pro", ModelPrice{9.0, 0.30, 27.0, Currency::yuan}},
      // Through another service the same model is billed at that service's price.
      {none, "https://openrouter.ai/api/v1", "deepseek-chat", std::nullopt},
      {none, "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen-plus-latest",
       ModelPrice{0.8, 0.16, 8.0, Currency::yuan}},
      {none, "https://api.moonshot.cn/v1", "kimi-k2-turbo-preview",
       ModelPrice{8.0, 1.0, 58.0, Currency::yuan}},
      {none, "https://open.bigmodel.cn/api/paas/v4", "glm-4.5-air",
       ModelPrice{0.8, 0.16, 2.0, Currency::yuan}},
      {none, "http://127.0.0.1:11434/v1", "qwen3:8b", std::nullopt},
      {options, "https://api.deepseek.com", "deepseek-chat", ModelPrice{1.0, 0.1, 2.0, Currency::yuan}},
      // Without a currency: the service's own; without a cache price: the input's.
      {options, "http://127.0.0.1:8080/v1", "my-local", ModelPrice{0.5, 0.5, 1.5, Currency::dollar}},
      {options, "https://api.moonshot.cn/v1", "kimi-k2-0905-preview",
       ModelPrice{3.0, 3.0, 9.0, Currency::dollar}},
      {options, "http://127.0.0.1:8080/v1", "broken", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.model);
    const std::optional<ModelPrice> price = model_price(c.options, c.url, c.model);
    ASSERT_EQ(price.has_value(), c.price.has_value());
    if (!price) continue;
    EXPECT_DOUBLE_EQ(price->input, c.price->input);
    EXPECT_DOUBLE_EQ(price->cache_hit, c.price->cache_hit);
    EXPECT_DOUBLE_EQ(price->output, c.price->output);
    EXPECT_EQ(price->currency, c.price->currency);
  }
}

}  // namespace
}  // namespace quorvel
