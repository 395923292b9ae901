#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/config/model_options.h"
#include "core/engine/image_preparer.h"
#include "core/util/json.h"

namespace quorvel {

// How a service is told whether the model thinks before it answers.
enum class ThinkingSwitch {
  none,                  // nothing is sent: the service is not known
  thinking_type,         // "thinking": {"type": "enabled" | "disabled"}
  enable_thinking,       // "enable_thinking": true | false
  openrouter_reasoning,  // "reasoning": {"enabled": …, "effort": …}
  chat_template_kwargs,  // "chat_template_kwargs": {"enable_thinking": true | false}
  ollama_think,          // "think": true | false
};

// The context window of the models whose id starts with `model_prefix`, as their maker publishes it.
struct ModelWindow {
  const char* model_prefix;
  std::int64_t window;
};

// One service a user may hold a key for, or run on the own machine: what picking it in the API
// windows fills in, and what it wants beyond the common chat-completions request. A plain row of
// data; the table of them is in service_profiles.cpp.
struct ServiceProfile {
  const char* name;
  // The entry of the "服务商" list; several profiles may share one (llama.cpp and vLLM), the first of
  // them in the table fills the URL.
  const char* preset;
  // The full URL the requests go to.
  const char* api_url;
  // Where a key for the service is made; nullptr where no key is needed or no page is known.
  const char* key_page;
  bool needs_key;
  // The URL filled in is only the usual one: the server's own address has to be given.
  bool asks_url;
  // The port a server of this kind listens on by default, looked for on 127.0.0.1; 0: never looked for.
  int local_port;
  // Host names the service answers on, matched at the end of the URL's host ("api.deepseek.com"
  // also matches "eu.api.deepseek.com"); or ":port" for a local server known by its default port.
  const char* hosts[3];
  // Model ids that start with one of these belong to the family the service makes.
  const char* model_prefixes[3];
  // The models offered at once when the service is picked, the usual choice first; the service's own
  // list replaces them once it is fetched.
  std::span<const char* const> models;
  // Context windows of the service's models, where documented; the longest matching prefix wins.
  std::span<const ModelWindow> windows;
  ThinkingSwitch thinking_switch;
  // Whether the effort goes beside the switch: "reasoning_effort" "high" | "max", or OpenRouter's
  // "effort" inside its "reasoning" object.
  bool sends_effort;
  // "max_tokens" with thinking on or left to the service: room for the thought and the answer,
  // within the documented output limit.
  int thinking_max_tokens;
  // Whether a streamed request may carry "stream_options": {"include_usage": true}.
  bool stream_usage;
  // The models that are sent images: ids that hold one of these, in lower case; "*" for every model
  // of the service.
  std::span<const char* const> vision_models;
  // What the service takes of one image.
  ImageLimits image_limits;
};

// Every known service, in the order the "服务商" list shows them.
std::span<const ServiceProfile> service_profiles();

// The profile for this URL's host, else for the model's family, else the unknown service (nothing
// added, limits as they are).
const ServiceProfile& service_profile_for(const std::string& api_url, const std::string& model);
// The same for a URL whose service_at() is `at_url`: parsing a URL costs more than the whole lookup,
// so a caller with a fixed URL finds its service once.
const ServiceProfile& service_profile_for(const ServiceProfile* at_url, const std::string& model);

// The known service this URL belongs to, by its host or port alone; nothing for any other URL.
const ServiceProfile* service_at(const std::string& api_url);

// False only for a URL of a server that takes no key (Ollama, LM Studio, llama.cpp, vLLM).
bool needs_key_at(const std::string& api_url);

// The window a service documents for this model; nothing for a model no row names.
std::optional<std::int64_t> documented_context_window(const std::string& model);

// Whether the service's table says this model sees images.
bool profile_sees_images(const ServiceProfile& profile, const std::string& model);

// "vision" in model_options.json: true or false for the model in use, or an object of model ids
// with true or false; nothing when it says nothing of this model.
std::optional<bool> configured_vision(const ModelOptions& options, const std::string& model);

// Whether this model is sent images as image parts: model_options.json first, then the table.
bool model_sees_images(const std::string& api_url, const std::string& model, const ModelOptions& options);

// What the service at this URL takes of one image: its row's limits; the Messages API's for any other
// server that speaks its wire (a proxy in front of it).
ImageLimits image_limits_for(const std::string& api_url, const std::string& model);

// The members the switch adds to a request body; an empty object for `automatic` or an unknown service.
Json thinking_members(const ServiceProfile& profile, ThinkingMode mode, ReasoningEffort effort);

}  // namespace quorvel
