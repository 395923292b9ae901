#include "core/engine/service_profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "core/engine/context_window.h"
#include "core/engine/model_catalog.h"
#include "core/engine/model_client.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"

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

// The path and query of a URL: what follows its scheme and host.
std::string path_of(std::string_view url) {
  const std::size_t host = url.find("://");
  return std::string(url.substr(url.find('/', host + 3)));
}

const ServiceProfile& profile_named(std::string_view name) {
  const auto profiles = service_profiles();
  const auto found = std::find_if(profiles.begin(), profiles.end(),
                                  [&](const ServiceProfile& profile) { return profile.name == name; });
  if (found == profiles.end()) throw std::runtime_error("no profile " + std::string(name));
  return *found;
}

// Each service's models resource answers as the service documents it (recorded in
// tests/fixtures/models); the URL a preset fills in leads to that resource, every model the preset
// offers is one the service lists, and the URL leads back to the preset.
TEST(ServicePresets, EachPresetsModelsAreListedByItsOwnModelsResource) {
  struct Case {
    const char* profile;
    const char* models_url;
    const char* fixture;
  };
  const Case cases[] = {
      {"DeepSeek", "https://api.deepseek.com/models", "deepseek.json"},
      {"DashScope", "https://dashscope.aliyuncs.com/compatible-mode/v1/models", "dashscope.json"},
      {"Moonshot", "https://api.moonshot.cn/v1/models", "moonshot.json"},
      {"Zhipu", "https://open.bigmodel.cn/api/paas/v4/models", "zhipu.json"},
      {"Volcengine Ark", "https://ark.cn-beijing.volces.com/api/v3/models", "ark.json"},
      {"SiliconFlow", "https://api.siliconflow.cn/v1/models", "siliconflow.json"},
      {"OpenRouter", "https://openrouter.ai/api/v1/models", "openrouter.json"},
      {"OpenAI", "https://api.openai.com/v1/models", "openai.json"},
      {"Anthropic", "https://api.anthropic.com/v1/models", "anthropic.json"},
      {"Ollama", "http://127.0.0.1:11434/v1/models", "ollama.json"},
      {"LM Studio", "http://127.0.0.1:1234/v1/models", "lmstudio.json"},
      {"llama.cpp", "http://127.0.0.1:8080/v1/models", "llamacpp.json"},
      {"vLLM", "http://127.0.0.1:8000/v1/models", "vllm.json"},
  };
  ASSERT_EQ(std::size(cases), service_profiles().size());
  const std::filesystem::path fixtures = std::filesystem::path(QUORVEL_FIXTURES_DIR) / "models";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    const ServiceProfile& profile = profile_named(c.profile);
    EXPECT_EQ(service_at(profile.api_url), &profile);
    EXPECT_EQ(models_url_for(profile.api_url), c.models_url);
    if (profile.key_page != nullptr) {
      EXPECT_TRUE(std::string_view(profile.key_page).starts_with("https://"));
    }
    // Only a server on this machine goes without a key.
    EXPECT_EQ(profile.needs_key, !std::string_view(profile.api_url).starts_with("http://127.0.0.1:"));

    testing::ScriptedChatServer server;
    server.enqueue(testing::Reply::raw(200, testing::read_bytes(fixtures / c.fixture),
                                       {{"Content-Type", "application/json"}}));
    // The service's own path, on loopback.
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + path_of(profile.api_url);
    const ModelList listed = list_models({"sk-test", url, ""}, {});
    ASSERT_EQ(listed.error, "");
    EXPECT_FALSE(listed.models.empty());
    for (const char* offered : profile.models) {
      EXPECT_NE(std::find(listed.models.begin(), listed.models.end(), offered), listed.models.end())
          << offered;
    }
    ASSERT_EQ(server.requests().size(), 1u);
    const testing::RecordedRequest asked = server.requests()[0];
    EXPECT_EQ(asked.method, "GET");
    EXPECT_EQ(asked.path, path_of(c.models_url));
    if (std::string_view(c.profile) == "Anthropic") {
      EXPECT_EQ(asked.header("x-api-key"), "sk-test");
      EXPECT_EQ(asked.header("anthropic-version"), "2023-06-01");
      EXPECT_EQ(asked.header("Authorization"), std::nullopt);
    } else {
      EXPECT_EQ(asked.header("Authorization"), "Bearer sk-test");
    }
  }
}

TEST(ServicePresets, AUrlIsKnownByItsHostOrLocalPortAloneAndWindowsComeFromTheTable) {
  const std::pair<const char*, const char*> urls[] = {
      {"https://api.deepseek.com/v1/chat/completions", "DeepSeek"},
      {"https://api.deepseek.com/anthropic/v1/messages", "DeepSeek"},
      {"https://dashscope-intl.aliyuncs.com/compatible-mode/v1/chat/completions", "DashScope"},
      {"https://api.moonshot.ai/v1/chat/completions", "Moonshot"},
      {"https://ark.cn-shanghai.volces.com/api/v3/chat/completions", "Volcengine Ark"},
      {"http://localhost:11434/v1/chat/completions", "Ollama"},
      {"http://192.168.1.5:8000/v1/chat/completions", "vLLM"},
      {"https://proxy.example.com/v1/chat/completions", nullptr},
      {"https://notapi.deepseek.com.evil.example/v1/chat/completions", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& [url, name] : urls) {
    SCOPED_TRACE(url);
    const ServiceProfile* found = service_at(url);
    if (name == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->name, name);
    }
  }
  EXPECT_FALSE(needs_key_at("http://127.0.0.1:1234/v1/chat/completions"));
  EXPECT_TRUE(needs_key_at("https://proxy.example.com/v1/chat/completions"));
  const std::pair<const char*, std::optional<std::int64_t>> windows[] = {
      {"moonshot-v1-32k", 32'768}, {"kimi-k2.6", 262'144},         {"gpt-4o-mini", 128'000},
      {"gpt-4.1", 1'047'576},      {"claude-sonnet-4-5", 200'000}, {"my-local-model", std::nullopt},
  };
  for (const auto& [model, window] : windows) EXPECT_EQ(known_context_window(model), window) << model;
}

}  // namespace
}  // namespace quorvel
