#include "gui/log_history.h"

#include <cctype>

namespace quorvel::gui {

std::string format_log_entry(std::time_t when, const std::string& level, const std::string& message) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  return "[" + std::string(stamp) + "] " + level + ": " + message;
}

std::string lower_level(const std::string& level) {
  std::string lower = level;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

void LogHistory::push(LogLine line) {
  lines_.push_back(std::move(line));
  if (lines_.size() > kMaxEntries) lines_.pop_front();
}

}  // namespace quorvel::gui
