#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/util/log.h"

namespace quorvel::testing {

struct StampedLogEntry {
  std::string message;
  std::string level;
  std::chrono::steady_clock::time_point at;
};

// Collects log lines from any thread with the time they came, and lets a test wait for lines that
// other threads write.
class WaitableLog {
 public:
  LogCallback callback();
  std::vector<StampedLogEntry> entries() const;
  // The entries whose message starts with `prefix`, in arrival order.
  std::vector<StampedLogEntry> starting_with(const std::string& prefix) const;
  // True once `count` entries start with `prefix`, within `limit`.
  bool wait_for(const std::string& prefix, std::size_t count, std::chrono::milliseconds limit);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<StampedLogEntry> entries_;
};

// Polls `condition` every millisecond until it holds or `limit` has passed; returns its last value.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace quorvel::testing
