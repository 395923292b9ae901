#include "core/engine/service_profiles.h"

#include <array>
#include <string_view>

#include "core/platform/curl_transfer.h"
#include "core/util/ascii.h"
#include "core/wire/wire_format.h"

namespace quorvel {

namespace {

// Each row is written from the service's own documentation, named above it. Models and windows
// change with the services; the list fetched from a service always replaces the models offered here.
//
// The answer of a thinking model may not be longer than it would be without the thought, so the
// limit with thinking on leaves the thought room of its own beside the 2000 of the answer.

// api-docs.deepseek.com (first API call): deepseek-v4-flash and deepseek-v4-pro; deepseek-chat and
// deepseek-reasoner kept their 128K window until they were retired.
constexpr const char* kDeepSeekModels[] = {"deepseek-v4-flash", "deepseek-v4-pro"};
constexpr ModelWindow kDeepSeekWindows[] = {{"deepseek-chat", 131'072}, {"deepseek-reasoner", 131'072}};
// help.aliyun.com model-studio (models, OpenAI compatibility).
constexpr const char* kDashScopeModels[] = {"qwen-plus", "qwen-max", "qwen-flash", "qwen3-max"};
constexpr ModelWindow kDashScopeWindows[] = {
    {"qwen-max", 32'768}, {"qwen-plus", 131'072}, {"qwen-turbo", 1'000'000}};
// platform.moonshot.cn docs (models): the K2 models have a 256K window, moonshot-v1 its sized ones.
constexpr const char* kMoonshotModels[] = {"kimi-k2.6", "kimi-k2.5", "moonshot-v1-128k"};
constexpr ModelWindow kMoonshotWindows[] = {{"moonshot-v1-8k", 8'192},
                                            {"moonshot-v1-32k", 32'768},
                                            {"moonshot-v1-128k", 131'072},
                                            {"kimi-k2", 262'144}};
// docs.bigmodel.cn (quick start, model overview).
constexpr const char* kZhipuModels[] = {"glm-5.1", "glm-4.7", "glm-4-flash"};
constexpr ModelWindow kZhipuWindows[] = {
    {"glm-4-plus", 128'000}, {"glm-4-flash", 128'000}, {"glm-4-air", 128'000}};
// volcengine.com/docs/82379 (model list): model ids name their version.
constexpr const char* kArkModels[] = {"doubao-seed-1-8-251228", "deepseek-v3-2-251201"};
// docs.siliconflow.cn (quick start, models): ids are "maker/model".
constexpr const char* kSiliconFlowModels[] = {"deepseek-ai/DeepSeek-V3", "Qwen/Qwen3-8B",
                                              "Pro/deepseek-ai/DeepSeek-R1"};
// openrouter.ai/docs (models): ids are "maker/model".
constexpr const char* kOpenRouterModels[] = {"deepseek/deepseek-chat", "openai/gpt-4o",
                                             "anthropic/claude-sonnet-4"};
// platform.openai.com/docs/models.
constexpr const char* kOpenAiModels[] = {"gpt-4.1", "gpt-4o", "gpt-4o-mini"};
constexpr ModelWindow kOpenAiWindows[] = {
    {"gpt-4o", 128'000}, {"gpt-4.1", 1'047'576}, {"gpt-4-turbo", 128'000}, {"gpt-3.5-turbo", 16'385}};
// docs.anthropic.com (models overview): a 200K window for every current Claude model.
constexpr const char* kAnthropicModels[] = {"claude-sonnet-4-5", "claude-opus-4-1", "claude-haiku-4-5"};
constexpr ModelWindow kAnthropicWindows[] = {{"claude-", 200'000}};

// Which models see images, from each service's vision guide: "*" every model of the service.
// docs.anthropic.com (vision): every current Claude model takes image blocks.
constexpr const char* kEveryModel[] = {"*"};
// help.aliyun.com model-studio (vision): Qwen-VL, Qwen3-VL, QVQ and the Omni models.
constexpr const char* kDashScopeVision[] = {"-vl", "qvq", "omni"};
// platform.moonshot.cn docs (use-kimi-vision-model): the moonshot-v1 vision previews and kimi-k2.5
// and later.
constexpr const char* kMoonshotVision[] = {"vision", "kimi-k2.5", "kimi-k2.6", "kimi-k2.7", "kimi-latest"};
// docs.bigmodel.cn (GLM-4V, GLM-4.5V, GLM-4.6V): the "v" models.
constexpr const char* kZhipuVision[] = {"glm-4v", "glm-4.1v", "glm-4.5v", "glm-4.6v", "glm-5v"};
// volcengine.com/docs/82379 (vision understanding): the vision models and the Seed models.
constexpr const char* kArkVision[] = {"vision", "doubao-seed", "-vl"};
// platform.openai.com/docs/guides/images-vision: the GPT-4o, GPT-4.1, GPT-5 and o-series models.
constexpr const char* kOpenAiVision[] = {"gpt-4o", "gpt-4.1", "gpt-4-turbo", "gpt-5", "o1", "o3", "o4"};
// Services that serve models of many makers (OpenRouter's "maker/model" ids, SiliconFlow, local
// servers and any other): the families whose makers document image input (Qwen-VL, LLaVA, Gemma 3,
// MiniCPM-V, Llama 3.2 Vision and 4, Pixtral, GLM-4.xV, Kimi vision, Claude, Gemini, GPT-4o and
// later).
constexpr const char* kModelFamiliesThatSee[] = {
    "-vl",    "vl-",      "qwen2.5vl", "qvq",       "llava",     "bakllava",         "vision",
    "gemma3", "gemma-3",  "minicpm-v", "moondream", "pixtral",   "llama4",           "llama-4",
    "glm-4v", "glm-4.1v", "glm-4.5v",  "glm-4.6v",  "kimi-k2.5", "kimi-k2.6",        "claude",
    "gemini", "gpt-4o",   "gpt-4.1",   "gpt-5",     "internvl",  "mistral-small3.1", "mistral-small-3.1"};

// The most each service takes of one image, before base64 (which adds a third).
// docs.anthropic.com (vision): 5 MB of base64 a picture, 8000 px refused, and anything over 1568 px
// on its long edge or about 1.15 megapixels is scaled down by the service anyway.
constexpr ImageLimits kAnthropicImages{.max_bytes = 3'750'000, .max_side = 1568, .max_pixels = 1'192'464};
// help.aliyun.com model-studio (vision, image limits): a Base64 image up to 10 MB; one image up to
// 16384 tokens of 28 x 28 pixels.
constexpr ImageLimits kDashScopeImages{.max_bytes = 7'500'000, .max_side = 0, .max_pixels = 12'845'056};
// docs.bigmodel.cn (GLM-4V): images up to 5 MB and 6000 x 6000 pixels.
constexpr ImageLimits kZhipuImages{.max_bytes = 3'750'000, .max_side = 6000, .max_pixels = 0};
// platform.openai.com/docs/guides/images-vision: up to 20 MB an image; the high detail is taken
// from a 2048 px square.
constexpr ImageLimits kOpenAiImages{.max_bytes = 20'000'000, .max_side = 2048, .max_pixels = 0};
// Where the service names no limit (Kimi, the resellers, local servers): the smallest the others
// name, which every one of them takes, and a side local models read without slowing to a crawl.
constexpr ImageLimits kCommonImages{.max_bytes = 3'750'000, .max_side = 2048, .max_pixels = 0};

constexpr std::array kProfiles = {
    // api-docs.deepseek.com: first API call (base URL, key at platform.deepseek.com/api_keys),
    // guides/thinking_mode ("thinking" {"type": "enabled/disabled"}, "reasoning_effort" high/max,
    // thinking on by default), quick_start/pricing (output up to 384K),
    // api/create-chat-completion (stream_options.include_usage).
    ServiceProfile{.name = "DeepSeek",
                   .preset = "DeepSeek",
                   .api_url = "https://api.deepseek.com/chat/completions",
                   .key_page = "https://platform.deepseek.com/api_keys",
                   .needs_key = true,
                   .asks_url = false,
                   .local_port = 0,
                   .hosts = {"api.deepseek.com", nullptr, nullptr},
                   .model_prefixes = {"deepseek", nullptr, nullptr},
                   .models = kDeepSeekModels,
                   .windows = kDeepSeekWindows,
                   .thinking_switch = ThinkingSwitch::thinking_type,
                   .sends_effort = true,
                   .thinking_max_tokens = 65536,
                   .stream_usage = true,
                   .vision_models = {},
                   .image_limits = kCommonImages},
    // Qwen on DashScope, help.aliyun.com model-studio: compatibility-of-openai-with-dashscope (the
    // compatible-mode URL), get-api-key (keys on the Bailian console), deep-thinking
    // ("enable_thinking" true/false, most thinking models stream only, stream_options include_usage
    // shown); the longest thought of the hybrid models is 32K (model list).
    ServiceProfile{.name = "DashScope",
                   .preset = "通义千问",
                   .api_url = "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions",
                   .key_page = "https://bailian.console.aliyun.com/",
                   .needs_key = true,
                   .asks_url = false,
                   .local_port = 0,
                   .hosts = {"dashscope.aliyuncs.com", "dashscope-intl.aliyuncs.com", nullptr},
                   .model_prefixes = {"qwen", "qwq", nullptr},
                   .models = kDashScopeModels,
                   .windows = kDashScopeWindows,
                   .thinking_switch = ThinkingSwitch::enable_thinking,
                   .sends_effort = false,
                   .thinking_max_tokens = 32768,
                   .stream_usage = true,
                   .vision_models = kDashScopeVision,
                   .image_limits = kDashScopeImages},
    // Kimi, platform.moonshot.cn docs: the OpenAI-compatible base URL api.moonshot.cn/v1, keys in the
    // console's api-keys page, use-kimi-k2-thinking-model (K2.5 and later think by default and take
    // "thinking" {"type": "disabled"}; output up to 64K); usage comes in the last chunk.
    ServiceProfile{.name = "Moonshot",
                   .preset = "Kimi",
                   .api_url = "https://api.moonshot.cn/v1/chat/completions",
                   .key_page = "https://platform.moonshot.cn/console/api-keys",
                   .needs_key = true,
                   .asks_url = false,
                   .local_port = 0,
                   .hosts = {"api.moonshot.cn", "api.moonshot.ai", nullptr},
                   .model_prefixes = {"kimi", nullptr, nullptr},
                   .models = kMoonshotModels,
                   .windows = kMoonshotWindows,
                   .thinking_switch = ThinkingSwitch::thinking_type,
                   .sends_effort = false,
                   .thinking_max_tokens = 32768,
                   .stream_usage = false,
                   .vision_models = kMoonshotVision,
                   .image_limits = kCommonImages},
    // GLM, docs.bigmodel.cn: api/introduction (endpoint open.bigmodel.cn/api/paas/v4, keys at
    // bigmodel.cn/usercenter/proj-mgmt/apikeys), guides/capabilities/thinking-mode ("thinking"
    // {"type": "enabled" | "disabled"}, on by default from GLM-4.7); usage comes in the last chunk.
    ServiceProfile{.name = "Zhipu",
                   .preset = "智谱 GLM",
                   .api_url = "https://open.bigmodel.cn/api/paas/v4/chat/completions",
                   .key_page = "https://bigmodel.cn/usercenter/proj-mgmt/apikeys",
                   .needs_key = true,
                   .asks_url = false,
                   .local_port = 0,
                   .hosts = {"open.bigmodel.cn", "api.z.ai", nullptr},
                   .model_prefixes = {"glm", nullptr, nullptr},
                   .models = kZhipuModels,
                   .windows = kZhipuWindows,
                   .thinking_switch = ThinkingSwitch::thinking_type,
                   .sends_effort = false,
                   .thinking_max_tokens = 32768,
                   .stream_usage = false,
                   .vision_models = kZhipuVision,
                   .image_limits = kZhipuImages},
    // Doubao on Volcengine Ark, volcengine.com/docs/82379: Base URL and authentication
    // (ark.cn-beijing.volces.com/api/v3, a bearer API key from the Ark console's API Key page),
    // deep thinking ("thinking" {"type": "enabled" | "disabled"} for the Seed models, output up to 32K).
    ServiceProfile{.name = "Volcengine Ark",
                   .preset = "豆包",
                   .api_url = "https://ark.cn-beijing.volces.com/api/v3/chat/completions",
                   .key_page = "https://console.volcengine.com/ark/region:ark+cn-beijing/apiKey",
                   .needs_key = true,
                   .asks_url = false,
                   .local_port = 0,
                   .hosts = {"volces.com", nullptr, nullptr},
                   .model_prefixes = {nullptr, nullptr, nullptr},
                   .models = kArkModels,
                   .windows = {},
                   .thinking_switch = ThinkingSwitch::thinking_type,
                   .sends_effort = false,
                   .thinking_max_tokens = 32768,
                   .stream_usage = false,
                   .vision_models = kArkVision,
                   .image_limits = kCommonImages},
    // SiliconFlow, docs.siliconflow.cn: quick start (base URL api.siliconflow.cn/v1, keys on the API
    // key page of cloud.siliconflow.cn), chat completions ("enable_thinking" for the hybrid models,
    // "reasoning_content" in the reply).
    ServiceProfile{.name = "SiliconFlow",
                   .preset = "硅基流动",
                   .api_url = "https://api.siliconflow.cn/v1/chat/completions",
                   .key_page = "https://cloud.siliconflow.cn/account/ak",
                   .needs_key = true,
                   .asks_url = false,
                   .local_port = 0,
                   .hosts = {"api.siliconflow.cn", "api.siliconflow.com", nullptr},
                   .model_prefixes = {nullptr, nullptr, nullptr},
                   .models = kSiliconFlowModels,
                   .windows = {},
                   .thinking_switch = ThinkingSwitch::enable_thinking,
                   .sends_effort = false,
                   .thinking_max_tokens = 16384,
                   .stream_usage = false,
                   .vision_models = kModelFamiliesThatSee,
                   .image_limits = kCommonImages},
    // OpenRouter, openrouter.ai/docs: quickstart (openrouter.ai/api/v1, keys at openrouter.ai/keys),
    // use-cases/reasoning-tokens ("reasoning" {"enabled", "effort" xhigh/high/…}, reasoning returned
    // as "reasoning" and "reasoning_details"); the limit depends on the model routed to, so a
    // moderate one.
    ServiceProfile{.name = "OpenRouter",
                   .preset = "OpenRouter",
                   .api_url = "https://openrouter.ai/api/v1/chat/completions",
                   .key_page = "https://openrouter.ai/keys",
                   .needs_key = true,
                   .asks_url = false,
                   .local_port = 0,
                   .hosts = {"openrouter.ai", nullptr, nullptr},
                   .model_prefixes = {nullptr, nullptr, nullptr},
                   .models = kOpenRouterModels,
                   .windows = {},
                   .thinking_switch = ThinkingSwitch::openrouter_reasoning,
                   .sends_effort = true,
                   .thinking_max_tokens = 16384,
                   .stream_usage = true,
                   .vision_models = kModelFamiliesThatSee,
                   .image_limits = kCommonImages},
    // OpenAI, platform.openai.com/docs: api-reference/chat (api.openai.com/v1, stream_options
    // include_usage), keys at platform.openai.com/api-keys; its models think without a switch.
    ServiceProfile{.name = "OpenAI",
                   .preset = "OpenAI",
                   .api_url = "https://api.openai.com/v1/chat/completions",
                   .key_page = "https://platform.openai.com/api-keys",
                   .needs_key = true,
                   .asks_url = false,
                   .local_port = 0,
                   .hosts = {"api.openai.com", nullptr, nullptr},
                   .model_prefixes = {nullptr, nullptr, nullptr},
                   .models = kOpenAiModels,
                   .windows = kOpenAiWindows,
                   .thinking_switch = ThinkingSwitch::none,
                   .sends_effort = false,
                   .thinking_max_tokens = 2000,
                   .stream_usage = true,
                   .vision_models = kOpenAiVision,
                   .image_limits = kOpenAiImages},
    // Anthropic, docs.anthropic.com: the Messages API at api.anthropic.com/v1/messages, keys at
    // console.anthropic.com/settings/keys; thinking travels in the Messages request itself.
    ServiceProfile{.name = "Anthropic",
                   .preset = "Anthropic (Claude)",
                   .api_url = "https://api.anthropic.com/v1/messages",
                   .key_page = "https://console.anthropic.com/settings/keys",
                   .needs_key = true,
                   .asks_url = false,
                   .local_port = 0,
                   .hosts = {"api.anthropic.com", nullptr, nullptr},
                   .model_prefixes = {nullptr, nullptr, nullptr},
                   .models = kAnthropicModels,
                   .windows = kAnthropicWindows,
                   .thinking_switch = ThinkingSwitch::none,
                   .sends_effort = false,
                   .thinking_max_tokens = 2000,
                   .stream_usage = false,
                   .vision_models = kEveryModel,
                   .image_limits = kAnthropicImages},
    // Ollama, docs.ollama.com (api, openai compatibility): /v1 on port 11434, no key checked, "think"
    // true/false, "reasoning" in the reply, stream_options include_usage. Local context windows are
    // small; the models are whatever the user pulled.
    ServiceProfile{.name = "Ollama",
                   .preset = "Ollama (本地)",
                   .api_url = "http://127.0.0.1:11434/v1/chat/completions",
                   .key_page = nullptr,
                   .needs_key = false,
                   .asks_url = false,
                   .local_port = 11434,
                   .hosts = {":11434", nullptr, nullptr},
                   .model_prefixes = {nullptr, nullptr, nullptr},
                   .models = {},
                   .windows = {},
                   .thinking_switch = ThinkingSwitch::ollama_think,
                   .sends_effort = false,
                   .thinking_max_tokens = 8192,
                   .stream_usage = true,
                   .vision_models = kModelFamiliesThatSee,
                   .image_limits = kCommonImages},
    // LM Studio, lmstudio.ai/docs (OpenAI compatibility endpoints): /v1 on port 1234, no key checked,
    // the loaded models listed at /v1/models; no thinking switch documented.
    ServiceProfile{.name = "LM Studio",
                   .preset = "LM Studio (本地)",
                   .api_url = "http://127.0.0.1:1234/v1/chat/completions",
                   .key_page = nullptr,
                   .needs_key = false,
                   .asks_url = false,
                   .local_port = 1234,
                   .hosts = {":1234", nullptr, nullptr},
                   .model_prefixes = {nullptr, nullptr, nullptr},
                   .models = {},
                   .windows = {},
                   .thinking_switch = ThinkingSwitch::none,
                   .sends_effort = false,
                   .thinking_max_tokens = 8192,
                   .stream_usage = false,
                   .vision_models = kModelFamiliesThatSee,
                   .image_limits = kCommonImages},
    // llama.cpp server, tools/server/README: llama-server listens on 8080, the key only when started
    // with --api-key, chat_template_kwargs {"enable_thinking": …} for templates that read it,
    // "reasoning_content" in the reply.
    ServiceProfile{.name = "llama.cpp",
                   .preset = "llama.cpp / vLLM (本地)",
                   .api_url = "http://127.0.0.1:8080/v1/chat/completions",
                   .key_page = nullptr,
                   .needs_key = false,
                   .asks_url = true,
                   .local_port = 8080,
                   .hosts = {":8080", nullptr, nullptr},
                   .model_prefixes = {nullptr, nullptr, nullptr},
                   .models = {},
                   .windows = {},
                   .thinking_switch = ThinkingSwitch::chat_template_kwargs,
                   .sends_effort = false,
                   .thinking_max_tokens = 8192,
                   .stream_usage = false,
                   .vision_models = kModelFamiliesThatSee,
                   .image_limits = kCommonImages},
    // vLLM, docs.vllm.ai: `vllm serve` listens on 8000 (key only with --api-key),
    // features/reasoning_outputs (chat_template_kwargs.enable_thinking for Qwen3 and others,
    // "reasoning" in the reply), stream_options include_usage.
    ServiceProfile{.name = "vLLM",
                   .preset = "llama.cpp / vLLM (本地)",
                   .api_url = "http://127.0.0.1:8000/v1/chat/completions",
                   .key_page = nullptr,
                   .needs_key = false,
                   .asks_url = true,
                   .local_port = 0,
                   .hosts = {":8000", nullptr, nullptr},
                   .model_prefixes = {nullptr, nullptr, nullptr},
                   .models = {},
                   .windows = {},
                   .thinking_switch = ThinkingSwitch::chat_template_kwargs,
                   .sends_effort = false,
                   .thinking_max_tokens = 8192,
                   .stream_usage = true,
                   .vision_models = kModelFamiliesThatSee,
                   .image_limits = kCommonImages},
};

constexpr ServiceProfile kUnknown{.name = "unknown",
                                  .preset = nullptr,
                                  .api_url = nullptr,
                                  .key_page = nullptr,
                                  .needs_key = true,
                                  .asks_url = true,
                                  .local_port = 0,
                                  .hosts = {nullptr, nullptr, nullptr},
                                  .model_prefixes = {nullptr, nullptr, nullptr},
                                  .models = {},
                                  .windows = {},
                                  .thinking_switch = ThinkingSwitch::none,
                                  .sends_effort = false,
                                  .thinking_max_tokens = 2000,
                                  .stream_usage = false,
                                  .vision_models = kModelFamiliesThatSee,
                                  .image_limits = kCommonImages};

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

std::span<const ServiceProfile> service_profiles() {
  return kProfiles;
}

const ServiceProfile* service_at(const std::string& api_url) {
  const HostAndPort where = host_and_port(api_url);
  for (const ServiceProfile& profile : kProfiles) {
    for (const char* host : profile.hosts) {
      if (host != nullptr && host_matches(where, host)) return &profile;
    }
  }
  return nullptr;
}

const ServiceProfile& service_profile_for(const std::string& api_url, const std::string& model) {
  return service_profile_for(service_at(api_url), model);
}

const ServiceProfile& service_profile_for(const ServiceProfile* at_url, const std::string& model) {
  if (at_url != nullptr) return *at_url;
  const std::string name = ascii_lower(model);
  for (const ServiceProfile& profile : kProfiles) {
    for (const char* prefix : profile.model_prefixes) {
      if (prefix != nullptr && name.starts_with(prefix)) return profile;
    }
  }
  return kUnknown;
}

bool needs_key_at(const std::string& api_url) {
  const ServiceProfile* service = service_at(api_url);
  return service == nullptr || service->needs_key;
}

std::optional<std::int64_t> documented_context_window(const std::string& model) {
  const std::string name = ascii_lower(model);
  std::optional<std::int64_t> window;
  std::size_t matched = 0;
  for (const ServiceProfile& profile : kProfiles) {
    for (const ModelWindow& known : profile.windows) {
      const std::string_view prefix(known.model_prefix);
      if (name.starts_with(prefix) && prefix.size() > matched) {
        matched = prefix.size();
        window = known.window;
      }
    }
  }
  return window;
}

bool profile_sees_images(const ServiceProfile& profile, const std::string& model) {
  const std::string name = ascii_lower(model);
  for (const char* family : profile.vision_models) {
    if (std::string_view(family) == "*" || name.find(family) != std::string::npos) return true;
  }
  return false;
}

std::optional<bool> configured_vision(const ModelOptions& options, const std::string& model) {
  const auto found = options.other_members.find("vision");
  if (found == options.other_members.end()) return std::nullopt;
  if (found->is_boolean()) return found->get<bool>();
  if (!found->is_object()) return std::nullopt;
  const auto entry = found->find(model);
  if (entry == found->end() || !entry->is_boolean()) return std::nullopt;
  return entry->get<bool>();
}

bool model_sees_images(const std::string& api_url, const std::string& model, const ModelOptions& options) {
  if (const std::optional<bool> configured = configured_vision(options, model)) return *configured;
  return profile_sees_images(service_profile_for(api_url, model), model);
}

ImageLimits image_limits_for(const std::string& api_url, const std::string& model) {
  if (service_at(api_url) == nullptr && wire_for_url(api_url) == WireFormat::anthropic_messages)
    return kAnthropicImages;
  return service_profile_for(api_url, model).image_limits;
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
