#include "support/log_capture.h"

#include <algorithm>

namespace quorvel::testing {

LogCallback LogCapture::callback() {
  return [this](const std::string& message, const std::string& level) {
    const std::lock_guard lock(mutex_);
    entries_.push_back({message, level});
  };
}

std::vector<LogEntry> LogCapture::entries() const {
  const std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const LogEntry& entry : entries()) out.push_back(entry.message);
  return out;
}

bool LogCapture::contains(const std::string& message, const std::string& level) const {
  const auto all = entries();
  return std::find(all.begin(), all.end(), LogEntry{message, level}) != all.end();
}

void LogCapture::clear() {
  const std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace quorvel::testing
