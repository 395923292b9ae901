/*
 * Formats log lines and keeps the latest of them: push adds at the back and, once there are more
 * than 1000, drops the oldest, so the 1001st line pushes out the first.
 */
#include "gui/log_history.h"

#include <chrono>

#include "core/util/ascii.h"
#include "core/util/local_time.h"

namespace quorvel::gui {

std::string format_log_entry(std::time_t when, const std::string& level, const std::string& message) {
  const std::string stamp = local_time_text(std::chrono::system_clock::from_time_t(when), "%H:%M:%S");
  return "[" + stamp + "] " + level + ": " + message;
}

std::string lower_level(const std::string& level) {
  return ascii_lower(level);
}

void LogHistory::push(LogLine line) {
  lines_.push_back(std::move(line));
  if (lines_.size() > kMaxEntries) lines_.pop_front();
}

}  // namespace quorvel::gui
