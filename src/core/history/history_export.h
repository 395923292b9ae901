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

// The conversation with every message whole, as it is stored: `messages` (the current branch), and,
// when given, `every_message` of every branch under "all_branches", each with its id and the id of
// the message it follows, so the branches can be rebuilt.
Json to_json(const ConversationSummary& conversation, const std::vector<StoredMessage>& messages,
             const std::vector<StoredMessage>& every_message = {});

}  // namespace quorvel::history
