#include "core/engine/service_profiles.h"

#include <array>
#include <string_view>

#include "core/platform/curl_transfer.h"
#include "core/util/ascii.h"

namespace quorvel {

namespace {

// The answer of a thinking model may not be longer than it would be without the thought, so the
// limit with thinking on leaves the thought room of its own beside the 2000 of the answer.
constexpr std::array kProfiles = {
    // DeepSeek, api-docs.deepseek.com: guides/thinking_mode ("thinking" {"type": "enabled/disabled"},
    // "reasoning_effort" high/max, thinking on by default), quick_start/pricing (output up to 384K),
    // api/create-chat-completion (stream_options.include_usage).
    ServiceProfile{"DeepSeek",
                   {"api.deepseek.com", nullptr, nullptr},
                   {"deepseek", nullptr, nullptr},
                   ThinkingSwitch::thinking_type,
                   true,
                   65536,
                   true},
    // Qwen on DashScope, help.aliyun.com model-studio/deep-thinking: "enable_thinking" true/false
    // through the OpenAI-compatible endpoint, most thinking models stream only, stream_options
    // include_usage shown; the longest thought of the hybrid models is 32K (model list).
    ServiceProfile{"DashScope",
                   {"dashscope.aliyuncs.com", "dashscope-intl.aliyuncs.com", nullptr},
                   {"qwen", "qwq", nullptr},
                   ThinkingSwitch::enable_thinking,
                   false,
                   32768,
                   true},
    // Kimi, platform.moonshot.cn docs (use-kimi-k2-thinking-model): K2.5 and later think by default
    // and take "thinking" {"type": "disabled"}; output up to 64K; usage comes in the last chunk.
    ServiceProfile{"Moonshot",
                   {"api.moonshot.cn", "api.moonshot.ai", nullptr},
                   {"kimi", nullptr, nullptr},
                   ThinkingSwitch::thinking_type,
                   false,
                   32768,
                   false},
    // GLM, docs.bigmodel.cn / docs.z.ai guides/capabilities/thinking-mode: "thinking" {"type":
    // "enabled" | "disabled"}, thinking on by default from GLM-4.7; usage comes in the last chunk.
    ServiceProfile{"Zhipu",
                   {"open.bigmodel.cn", "api.z.ai", nullptr},
                   {"glm", nullptr, nullptr},
                   ThinkingSwitch::thinking_type,
                   false,
                   32768,
                   false},
    // OpenRouter, openrouter.ai/docs/use-cases/reasoning-tokens: "reasoning" {"enabled", "effort"
    // xhigh/high/…}, reasoning returned as "reasoning" and "reasoning_details"; the limit depends on
    // the model routed to, so a moderate one.
    ServiceProfile{"OpenRouter",
                   {"openrouter.ai", nullptr, nullptr},
                   {nullptr, nullptr, nullptr},
                   ThinkingSwitch::openrouter_reasoning,
                   true,
                   16384,
                   true},
    // Ollama, docs.ollama.com (api, openai compatibility): "think" true/false, "reasoning" in the
    // reply, stream_options include_usage; default port 11434. Local context windows are small.
    ServiceProfile{"Ollama",
                   {":11434", nullptr, nullptr},
                   {nullptr, nullptr, nullptr},
                   ThinkingSwitch::ollama_think,
                   false,
                   8192,
                   true},
    // vLLM, docs.vllm.ai features/reasoning_outputs: chat_template_kwargs.enable_thinking (Qwen3 and
    // others), "reasoning" in the reply, stream_options include_usage; `vllm serve` listens on 8000.
    ServiceProfile{"vLLM",
                   {":8000", nullptr, nullptr},
                   {nullptr, nullptr, nullptr},
                   ThinkingSwitch::chat_template_kwargs,
                   false,
                   8192,
                   true},
    // llama.cpp server, tools/server/README: chat_template_kwargs {"enable_thinking": …} for
    // templates that read it, "reasoning_content" in the reply; llama-server listens on 8080.
    ServiceProfile{"llama.cpp",
                   {":8080", nullptr, nullptr},
                   {nullptr, nullptr, nullptr},
                   ThinkingSwitch::chat_template_kwargs,
                   false,
                   8192,
                   false},
};

constexpr ServiceProfile kUnknown{
    "unknown", {nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}, ThinkingSwitch::none, false, 2000,
    false};

struct HostAndPort {
  std::string host;
  std::string port;
};

HostAndPort host_and_port(const std::string& url) {
  HostAndPort found;
  const ParsedUrl parsed = parse_url(url);
  if (!parsed) return found;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
    found.host = ascii_lower(part);
    curl_free(part);
  }
  part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &part, 0) == CURLUE_OK && part) {
    found.port = part;
    curl_free(part);
  }
  return found;
}

bool host_matches(const HostAndPort& where, std::string_view pattern) {
  if (pattern.starts_with(':')) return !where.port.empty() && where.port == pattern.substr(1);
  const std::string_view host = where.host;
  if (host == pattern) return true;
  return host.size() > pattern.size() && host.ends_with(pattern) &&
         host[host.size() - pattern.size() - 1] == '.';
}

}  // namespace

const ServiceProfile& service_profile_for(const std::string& api_url, const std::string& model) {
  const HostAndPort where = host_and_port(api_url);
  for (const ServiceProfile& profile : kProfiles) {
    for (const char* host : profile.hosts) {
      if (host != nullptr && host_matches(where, host)) return profile;
    }
  }
  const std::string name = ascii_lower(model);
  for (const ServiceProfile& profile : kProfiles) {
    for (const char* prefix : profile.model_prefixes) {
      if (prefix != nullptr && name.starts_with(prefix)) return profile;
    }
  }
  return kUnknown;
}

Json thinking_members(const ServiceProfile& profile, ThinkingMode mode, ReasoningEffort effort) {
  Json members = Json::object();
  if (mode == ThinkingMode::automatic) return members;
  const bool on = mode == ThinkingMode::on;
  const bool most = effort == ReasoningEffort::max;
  switch (profile.thinking_switch) {
    case ThinkingSwitch::none:
      break;
    case ThinkingSwitch::thinking_type:
      members["thinking"] = {{"type", on ? "enabled" : "disabled"}};
      if (on && profile.sends_effort) members["reasoning_effort"] = most ? "max" : "high";
      break;
    case ThinkingSwitch::enable_thinking:
      members["enable_thinking"] = on;
      break;
    case ThinkingSwitch::openrouter_reasoning:
      members["reasoning"] = {{"enabled", on}};
      if (on && profile.sends_effort) members["reasoning"]["effort"] = most ? "xhigh" : "high";
      break;
    case ThinkingSwitch::chat_template_kwargs:
      members["chat_template_kwargs"] = {{"enable_thinking", on}};
      break;
    case ThinkingSwitch::ollama_think:
      members["think"] = on;
      break;
  }
  return members;
}

}  // namespace quorvel
