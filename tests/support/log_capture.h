#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/util/log.h"

namespace quorvel::testing {

struct LogEntry {
  std::string message;
  std::string level;
  bool operator==(const LogEntry&) const = default;
};

// Collects log lines from any thread, for assertions on the exact texts.
class LogCapture {
 public:
  LogCallback callback();
  std::vector<LogEntry> entries() const;
  std::vector<std::string> messages() const;
  bool contains(const std::string& message, const std::string& level) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

}  // namespace quorvel::testing
