#include "core/engine/service_profiles.h"

#include <gtest/gtest.h>

#include "core/engine/model_client.h"

namespace quorvel {
namespace {

// What a streamed request without tools carries beyond the members every request has.
Json added_members(const std::string& url, const std::string& model, ThinkingMode mode,
                   ReasoningEffort effort) {
  const ModelClient client({"sk", url, model}, {}, CancellationToken());
  Json body = client.build_request_body(Json::array(), Json::array(), false, true, {model, mode, effort});
  for (const char* common : {"model", "messages", "temperature", "stream"}) body.erase(common);
  return body;
}

TEST(ServiceProfiles, EachServiceIsSwitchedTheWayItsDocumentationSays) {
  using enum ThinkingMode;
  using Effort = ReasoningEffort;
  struct Case {
    const char* url;
    const char* model;
    ThinkingMode mode;
    Effort effort;
    const char* added;  // JSON text
  };
  const Case cases[] = {
      {"https://api.deepseek.com/chat/completions", "deepseek-v4-flash", off, Effort::high,
       R"({"max_tokens":2000,"thinking":{"type":"disabled"}})"},
      {"https://api.deepseek.com/chat/completions", "deepseek-v4-pro", on, Effort::max,
       R"({"max_tokens":65536,"thinking":{"type":"enabled"},"reasoning_effort":"max","stream_options":{"include_usage":true}})"},
      {"https://api.deepseek.com/v1/chat/completions", "deepseek-v4-flash", automatic, Effort::high,
       R"({"max_tokens":65536,"stream_options":{"include_usage":true}})"},
      {"https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions", "qwen-plus", on, Effort::high,
       R"({"max_tokens":32768,"enable_thinking":true,"stream_options":{"include_usage":true}})"},
      {"https://dashscope-intl.aliyuncs.com/compatible-mode/v1/chat/completions", "qwen3-max", off,
       Effort::high, R"({"max_tokens":2000,"enable_thinking":false})"},
      {"https://api.moonshot.cn/v1/chat/completions", "kimi-k2.6", off, Effort::max,
       R"({"max_tokens":2000,"thinking":{"type":"disabled"}})"},
      {"https://api.moonshot.ai/v1/chat/completions", "kimi-k2.6", on, Effort::max,
       R"({"max_tokens":32768,"thinking":{"type":"enabled"}})"},
      {"https://open.bigmodel.cn/api/paas/v4/chat/completions", "glm-4.7", on, Effort::high,
       R"({"max_tokens":32768,"thinking":{"type":"enabled"}})"},
      {"https://openrouter.ai/api/v1/chat/completions", "deepseek/deepseek-v4-flash", on, Effort::max,
       R"({"max_tokens":16384,"reasoning":{"enabled":true,"effort":"xhigh"},"stream_options":{"include_usage":true}})"},
      {"https://openrouter.ai/api/v1/chat/completions", "anthropic/claude", off, Effort::high,
       R"({"max_tokens":2000,"reasoning":{"enabled":false}})"},
      {"http://localhost:11434/v1/chat/completions", "qwen3:8b", on, Effort::high,
       R"({"max_tokens":8192,"think":true,"stream_options":{"include_usage":true}})"},
      {"http://127.0.0.1:8000/v1/chat/completions", "Qwen/Qwen3-8B", off, Effort::high,
       R"({"max_tokens":2000,"chat_template_kwargs":{"enable_thinking":false}})"},
      {"http://192.168.1.5:8080/v1/chat/completions", "local", on, Effort::high,
       R"({"max_tokens":8192,"chat_template_kwargs":{"enable_thinking":true}})"},
      // No known host: the model's family decides.
      {"https://proxy.example.com/v1/chat/completions", "deepseek-v4-flash", off, Effort::high,
       R"({"max_tokens":2000,"thinking":{"type":"disabled"}})"},
      {"https://proxy.example.com/v1/chat/completions", "GLM-5", off, Effort::high,
       R"({"max_tokens":2000,"thinking":{"type":"disabled"}})"},
      // Nothing known: nothing added, whatever the switch says.
      {"https://proxy.example.com/v1/chat/completions", "gpt-5", on, Effort::max, R"({"max_tokens":2000})"},
      {"https://proxy.example.com/v1/chat/completions", "gpt-5", off, Effort::high, R"({"max_tokens":2000})"},
      // A host that only ends like a known one is not it.
      {"https://notapi.deepseek.com.evil.example/v1/chat/completions", "gpt-5", off, Effort::high,
       R"({"max_tokens":2000})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.model);
    EXPECT_EQ(added_members(c.url, c.model, c.mode, c.effort).dump(), Json::parse(c.added).dump());
  }
}

TEST(ServiceProfiles, WithThinkingOffTheBodyIsTheCommonOnePlusOnlyTheSwitch) {
  const Json messages = Json::array({{{"role", "user"}, {"content", "hi"}}});
  const Json tools = Json::array({{{"type", "function"}, {"function", {{"name", "t"}}}}});
  const ModelClient client({"sk", "https://api.deepseek.com/chat/completions", "deepseek-v4-flash"}, {},
                           CancellationToken());
  const Json body = client.build_request_body(messages, tools, true, false,
                                              {"deepseek-v4-flash", ThinkingMode::off, ReasoningEffort::max});
  EXPECT_EQ(body, Json({{"model", "deepseek-v4-flash"},
                        {"messages", messages},
                        {"temperature", 0.7},
                        {"max_tokens", 2000},
                        {"tools", tools},
                        {"tool_choice", "auto"},
                        {"thinking", {{"type", "disabled"}}}}));
}

}  // namespace
}  // namespace quorvel
