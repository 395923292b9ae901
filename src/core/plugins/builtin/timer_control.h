#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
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
  bool ended() const;
  // True when the thread ended within `limit`.
  bool wait_for_end(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_requested_ = false;
  bool ended_ = false;
};

// One reminder box per task at a time. A claim holds the slot from the posting of a box until the box
// has closed, or until the posted call is dropped without running; firings meanwhile show no box.
class ReminderBoxSlot {
 public:
  class Claim {
   public:
    explicit Claim(std::shared_ptr<ReminderBoxSlot> slot) : slot_(std::move(slot)) {}
    ~Claim() { slot_->open_.store(false); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

   private:
    std::shared_ptr<ReminderBoxSlot> slot_;
  };

  // A claim when no box of the task is open; nothing while one is.
  static std::shared_ptr<Claim> try_claim(const std::shared_ptr<ReminderBoxSlot>& slot);

 private:
  std::atomic<bool> open_{false};
};

}  // namespace quorvel
