#pragma once

#include <string>
#include <vector>

#include "core/history/history_store.h"
#include "core/util/json.h"

namespace quorvel::history {

// "YYYY-MM-DD HH:MM" in local time.
std::string local_time_text(Timestamp time);

// The conversation as a Markdown document: a heading with its title, then each message under its
// speaker, tool calls and tool results in code blocks.
std::string to_markdown(const ConversationSummary& conversation, const std::vector<StoredMessage>& messages);

// The conversation with every message whole, as it is stored.
Json to_json(const ConversationSummary& conversation, const std::vector<StoredMessage>& messages);

}  // namespace quorvel::history
