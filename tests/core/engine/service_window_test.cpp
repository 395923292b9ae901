// What a service says of its model's window: asked where its documentation says, read from its own
// answer, asked once per model and run.

#include "core/engine/service_window.h"

#include <gtest/gtest.h>

#include "core/engine/service_profiles.h"
#include "support/scripted_chat_server.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedChatServer;
using testing::ServiceMetadataRules;

TEST(ServiceWindowTest, OnlyTheServicesThatStateTheirWindowAreAsked) {
  const struct {
    const char* url;
    const char* model;
    WindowQuery query;
  } cases[] = {
      {"https://api.deepseek.com/chat/completions", "deepseek-v4-flash", WindowQuery::none},
      {"https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions", "qwen-plus", WindowQuery::none},
      {"https://openrouter.ai/api/v1/chat/completions", "qwen/qwen3-32b", WindowQuery::models_list},
      {"http://localhost:8000/v1/chat/completions", "Qwen/Qwen3-8B", WindowQuery::models_list},
      {"http://127.0.0.1:8080/v1/chat/completions", "local", WindowQuery::llama_props},
      {"http://localhost:11434/v1/chat/completions", "llama3.2", WindowQuery::ollama_show},
      {"http://127.0.0.1:5000/v1/chat/completions", "whatever", WindowQuery::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(window_query_for(service_profile_for(c.url, c.model)), c.query);
  }
}

TEST(ServiceWindowTest, EachServicesAnswerGivesTheWindowItRunsWith) {
  // `answer` is what the server gives on the path of `query`; null: it has nothing there.
  const struct {
    const char* service;
    WindowQuery query;
    std::string model;
    Json answer;
    std::optional<std::int64_t> window;
  } cases[] = {
      {"llama.cpp", WindowQuery::llama_props, "any", testing::llama_cpp_props(16'384), 16'384},
      {"llama.cpp, an older build", WindowQuery::llama_props, "any", {{"n_ctx", 2'048}}, 2'048},
      {"Ollama, num_ctx set", WindowQuery::ollama_show, "llama3.2", testing::ollama_show(131'072, 8'192),
       8'192},
      {"Ollama, the model's own length", WindowQuery::ollama_show, "llama3.2", testing::ollama_show(131'072),
       131'072},
      {"Ollama, a model it lacks", WindowQuery::ollama_show, "qwen3", testing::ollama_show(131'072),
       std::nullopt},
      {"OpenRouter", WindowQuery::models_list, "qwen/qwen3-32b",
       Json::array({{{"id", "openai/gpt-4o"}, {"context_length", 128'000}},
                    {{"id", "qwen/qwen3-32b"},
                     {"context_length", 40'960},
                     {"top_provider", {{"context_length", 32'768}, {"is_moderated", false}}}}}),
       40'960},
      {"vLLM", WindowQuery::models_list, "Qwen/Qwen3-8B",
       Json::array({{{"id", "Qwen/Qwen3-8B"},
                     {"object", "model"},
                     {"owned_by", "vllm"},
                     {"root", "Qwen/Qwen3-8B"},
                     {"max_model_len", 32'768}}}),
       32'768},
      {"a list without the model", WindowQuery::models_list, "other",
       Json::array({{{"id", "Qwen/Qwen3-8B"}, {"max_model_len", 32'768}}}), std::nullopt},
      {"a server that answers none of it", WindowQuery::llama_props, "any", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    ServiceMetadataRules rules;
    if (!c.answer.is_null()) {
      if (c.query == WindowQuery::llama_props) rules.props = c.answer;
      if (c.query == WindowQuery::ollama_show) rules.ollama_models["llama3.2"] = c.answer;
      if (c.query == WindowQuery::models_list) rules.models = c.answer;
    }
    ScriptedChatServer server;
    server.set_validator(testing::service_metadata_validator(rules));
    const ModelEndpoint endpoint{"sk-test", server.url(), c.model};
    EXPECT_EQ(ask_service_window(c.query, endpoint, CancellationToken(), 5s), c.window);
    ASSERT_EQ(server.requests().size(), 1U);
    if (c.query == WindowQuery::ollama_show) {
      EXPECT_EQ(server.requests()[0].json(), (Json{{"model", c.model}}));
    }
  }
}

TEST(ServiceWindowTest, AModelIsAskedOnceAndASlowAnswerDoesNotHoldTheCaller) {
  ScriptedChatServer server;
  ServiceMetadataRules rules;
  rules.props = testing::llama_cpp_props(4'096);
  rules.delay = 400ms;
  server.set_validator(testing::service_metadata_validator(rules));
  ServiceWindows windows([](const ModelEndpoint& endpoint, const CancellationToken& cancellation) {
    return ask_service_window(WindowQuery::llama_props, endpoint, cancellation, 5s);
  });
  const ModelEndpoint endpoint{"", server.url(), "local"};
  // Not there yet: the caller goes on without it.
  EXPECT_EQ(windows.window_for(endpoint, 0ms, CancellationToken()), std::nullopt);
  EXPECT_EQ(windows.window_for(endpoint, 30s, CancellationToken()), 4'096);
  EXPECT_EQ(windows.window_for(endpoint, 30s, CancellationToken()), 4'096);
  EXPECT_EQ(*rules.asked, 1);
  // Another model of the same server is a question of its own.
  EXPECT_EQ(windows.window_for({"", server.url(), "other"}, 30s, CancellationToken()), 4'096);
  EXPECT_EQ(*rules.asked, 2);
}

TEST(ServiceWindowTest, EndingWhileALookupWaitsStopsItAtOnce) {
  ScriptedChatServer server;
  ServiceMetadataRules rules;
  rules.props = testing::llama_cpp_props(4'096);
  rules.delay = std::chrono::hours(1);
  server.set_validator(testing::service_metadata_validator(rules));
  {
    ServiceWindows windows([](const ModelEndpoint& endpoint, const CancellationToken& cancellation) {
      return ask_service_window(WindowQuery::llama_props, endpoint, cancellation, std::chrono::hours(1));
    });
    windows.prefetch({"", server.url(), "local"});
    // An abort of the caller's turn ends its wait too.
    CancellationToken aborted;
    aborted.cancel();
    EXPECT_EQ(windows.window_for({"", server.url(), "local"}, std::chrono::hours(1), aborted), std::nullopt);
  }
}

}  // namespace
}  // namespace quorvel
