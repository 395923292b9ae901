#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <string>

namespace quorvel::gui {

// "[{ts}] {level}: {msg}", the time of `when` in local time as "%H:%M:%S".
std::string format_log_entry(std::time_t when, const std::string& level, const std::string& message);
std::string lower_level(const std::string& level);

struct LogLine {
  std::string entry;
  std::string level;  // lower case: the tag that colours the line
};

// The latest log lines, oldest first, never more than kMaxEntries.
class LogHistory {
 public:
  static constexpr std::size_t kMaxEntries = 1000;

  void push(LogLine line);
  const std::deque<LogLine>& lines() const { return lines_; }

 private:
  std::deque<LogLine> lines_;
};

}  // namespace quorvel::gui
