#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/json.h"

namespace quorvel {

// What one history message costs in a request, estimated once when it joins the history.
struct MessageCost {
  std::int64_t tokens = 0;
  // Of its "content" alone, when that is a text: what leaving the body out saves.
  std::int64_t content_tokens = 0;
  std::size_t content_characters = 0;
};
MessageCost message_cost(const Json& message);

// What a request leaves out of the conversation so that it fits the model's window.
struct FittedRequest {
  // The messages to send; nothing when the whole history fits and goes exactly as it is held.
  std::optional<Json> messages;
  int tool_results_left_out = 0;
  int reasoning_left_out = 0;
  int exchanges_left_out = 0;
  // A result of the current turn too long for the window on its own went only in part.
  bool result_cut = false;
  // The estimate of what is sent.
  std::int64_t tokens = 0;

  bool shortened() const { return messages.has_value(); }
};

// Builds what is sent from the history, never changing the history itself. When the messages cost
// more than `budget` it gives up, oldest first and each step only while still needed: the bodies of
// earlier turns' tool results (a stub says how long they were), their reasoning, whole earlier
// exchanges (a user message with everything up to the next one, so a tool call never loses its
// results); then the current turn's earlier results, and last cuts what is left of its results.
// `costs[i]` is the cost of `history[i]`; `turn_start` the index of the newest user message.
FittedRequest fit_request(const Json& history, const std::vector<MessageCost>& costs, std::size_t turn_start,
                          std::int64_t budget);

// What the user is told once in a turn whose requests left something out, e.g. "ℹ️
// 对话较长，较早的 12 条工具结果未发送给模型（上下文上限 128k）".
std::string left_out_notice(const FittedRequest& fitted, std::int64_t window);

}  // namespace quorvel
