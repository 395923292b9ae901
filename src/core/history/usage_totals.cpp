#include "core/history/usage_totals.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/util/local_time.h"

namespace quorvel::history {

namespace {

std::string local_day(Timestamp time) {
  return local_time_text(std::chrono::system_clock::time_point(std::chrono::milliseconds(time)), "%Y-%m-%d");
}

}  // namespace

UsageCounts conversation_usage(HistoryStore& store, ConversationId conversation) {
  UsageCounts total;
  for (const StoredDetails& stored : store.details(conversation)) {
    if (const std::optional<UsageCounts> counts = usage_counts_of_details(stored.details)) total.add(*counts);
  }
  return total;
}

UsageReport usage_report(HistoryStore& store) {
  UsageReport report;
  std::map<std::string, UsageCounts> days;
  std::map<ConversationId, std::pair<Timestamp, UsageCounts>> conversations;
  for (const StoredDetails& stored : store.details()) {
    const std::optional<UsageCounts> counts = usage_counts_of_details(stored.details);
    if (!counts) continue;
    days[local_day(stored.time)].add(*counts);
    auto& [last_used, conversation] = conversations[stored.conversation];
    last_used = std::max(last_used, stored.time);
    conversation.add(*counts);
    report.all.add(*counts);
  }
  // How full a window was belongs to one conversation's latest request, not to a sum across them.
  report.all.window.reset();
  for (auto& [day, counts] : days) {
    counts.window.reset();
    report.days.push_back({day, 0, std::move(counts)});
  }
  std::vector<std::pair<Timestamp, UsageTotal>> by_time;
  for (auto& [id, used] : conversations) by_time.push_back({used.first, {{}, id, std::move(used.second)}});
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](const auto& left, const auto& right) { return left.first > right.first; });
  for (auto& [time, total] : by_time) report.conversations.push_back(std::move(total));
  return report;
}

}  // namespace quorvel::history
