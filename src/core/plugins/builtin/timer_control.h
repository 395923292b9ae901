#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quorvel {

// The one link between a timer thread and the tools: the task's stop event, and word from the thread
// that it has ended.
class TimerControl {
 public:
  void request_stop();
  bool stop_requested() const;
  // Waits up to `period`, or until a stop request when there is no period; true when stop was asked.
  bool wait_for_stop(std::optional<std::chrono::steady_clock::duration> period);

  void mark_ended();
  // True when the thread ended within `limit`.
  bool wait_for_end(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_requested_ = false;
  bool ended_ = false;
};

}  // namespace quorvel
