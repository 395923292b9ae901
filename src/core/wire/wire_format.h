#pragma once

#include <string>

namespace quorvel {

// The request and reply formats the model client can speak.
enum class WireFormat {
  chat_completions,    // POST …/chat/completions, bearer key, "choices" and "data:" deltas
  anthropic_messages,  // POST …/v1/messages, "x-api-key", content blocks and named events
};

// The format a configured URL asks for: a path that ends in "/messages" is the Messages API, every
// other one chat-completions. Query and fragment are not part of the path.
WireFormat wire_for_url(const std::string& url);

}  // namespace quorvel
