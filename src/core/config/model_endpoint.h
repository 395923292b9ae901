#pragma once

#include <string>

namespace quorvel {

inline constexpr const char* kDefaultApiUrl = "https://api.deepseek.com/chat/completions";
inline constexpr const char* kDefaultModelName = "deepseek-v4-flash";

// Where the model is asked and as whom: the service key, the full URL the requests are posted to
// (a chat-completions one, or one whose path ends in "/messages" for Anthropic's Messages API, see
// wire_for_url), and the model id. An endpoint nobody configured has no key and the
// default service and model. The key is a secret: nothing may log or show it unmasked.
struct ModelEndpoint {
  std::string api_key;
  std::string api_url = kDefaultApiUrl;
  std::string model_name = kDefaultModelName;
};

}  // namespace quorvel
