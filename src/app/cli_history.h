#pragma once

#include <memory>
#include <string>

#include "cli_output.h"
#include "core/history/history_store.h"
#include "core/util/log.h"

namespace quorvel::cli {

// The history commands of quorvel-cli; each writes to stdout and returns the exit status, its
// errors in Chinese on stderr.
int list_conversations(history::HistoryStore& store, Streams& streams);
int search_conversations(history::HistoryStore& store, const std::string& text, Streams& streams);
int export_conversation(history::HistoryStore& store, const std::string& id_text, Streams& streams);
// What the model requests used, per day and per conversation, in two tables and a total line.
int print_usage(history::HistoryStore& store, Streams& streams);

// The store in the data directory; a damaged file moved aside is said on stderr.
std::shared_ptr<history::HistoryStore> open_history(Streams& streams);
// Before turns: a store that cannot be used is said on stderr, and the turns run without it.
void warn_if_unavailable(const history::HistoryStore& store, Streams& streams);

// How a conversation is named to the user: "#12「今天天气怎么样」".
std::string conversation_name(const history::ConversationSummary& conversation);

// Warnings of the recorder, on stderr whether or not --verbose is given.
LogCallback history_warnings(std::shared_ptr<Streams> streams);

}  // namespace quorvel::cli
