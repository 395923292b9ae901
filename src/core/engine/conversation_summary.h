#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/util/json.h"

namespace quorvel {

// A message of the history, written by the model, that requests send in place of the messages before
// `covers`: those stay in the history and the store, whole, and are no longer sent.
struct SummaryMark {
  std::size_t position = 0;
  std::size_t covers = 0;
};

// What the store keeps beside a summary message, {"summary_of": covers}, and its reading; nothing
// for the details of any other message.
Json summary_details(std::size_t covers);
std::optional<std::size_t> summary_covers(const Json& details);

// The last message of the request that asks for a summary of the messages before it.
Json summary_instruction();
// What a request sends first, in place of the messages the summary stands for.
Json summary_as_sent(const std::string& summary);

// What the user reads of a summary: "📝 对话摘要（代替较早的 12 条消息发送给模型）".
std::string summary_heading(std::size_t messages);

}  // namespace quorvel
