#pragma once

#include <string>

#include "core/config/model_options.h"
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

// What one chat-completions service wants beyond the common request. A plain row of data; the table
// of them is in service_profiles.cpp.
struct ServiceProfile {
  const char* name;
  // Host names the service answers on, matched at the end of the URL's host ("api.deepseek.com"
  // also matches "eu.api.deepseek.com"); or ":port" for a local server known by its default port.
  const char* hosts[3];
  // Model ids that start with one of these belong to the family the service makes.
  const char* model_prefixes[3];
  ThinkingSwitch thinking_switch;
  // Whether the effort goes beside the switch: "reasoning_effort" "high" | "max", or OpenRouter's
  // "effort" inside its "reasoning" object.
  bool sends_effort;
  // "max_tokens" with thinking on or left to the service: room for the thought and the answer,
  // within the documented output limit.
  int thinking_max_tokens;
  // Whether a streamed request may carry "stream_options": {"include_usage": true}.
  bool stream_usage;
};

// The profile for this URL's host, else for the model's family, else the unknown service (nothing
// added, limits as they are).
const ServiceProfile& service_profile_for(const std::string& api_url, const std::string& model);

// The members the switch adds to a request body; an empty object for `automatic` or an unknown service.
Json thinking_members(const ServiceProfile& profile, ThinkingMode mode, ReasoningEffort effort);

}  // namespace quorvel
