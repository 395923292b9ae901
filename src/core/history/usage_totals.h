#pragma once

#include <string>
#include <vector>

#include "core/engine/turn_usage.h"
#include "core/history/history_store.h"

namespace quorvel::history {

// What the model requests of one day or one conversation used, as the store kept it.
struct UsageTotal {
  // "2026-12-31" for a day's total, empty for a conversation's.
  std::string day;
  // The conversation of a conversation's total.
  ConversationId conversation = 0;
  UsageCounts counts;
};

struct UsageReport {
  // Oldest first.
  std::vector<UsageTotal> days;
  // The most recently used first.
  std::vector<UsageTotal> conversations;
  UsageCounts all;
};

// What the requests of `conversation` used, with how full its latest request left the window;
// nothing counted when none was kept.
UsageCounts conversation_usage(HistoryStore& store, ConversationId conversation);

// Every day's and every conversation's usage, days in the local time zone. Throws HistoryError.
UsageReport usage_report(HistoryStore& store);

}  // namespace quorvel::history
