/*
 * Carries two latched flags, stop and ended, between threads under one mutex and one condition
 * variable. Since waiters for either flag share it, setters wake them all and each rechecks its
 * own predicate.
 */
#include "core/plugins/builtin/timer_control.h"

namespace quorvel {

void TimerControl::request_stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  changed_.notify_all();
}

bool TimerControl::stop_requested() const {
  const std::lock_guard lock(mutex_);
  return stop_requested_;
}

bool TimerControl::wait_for_stop(std::optional<std::chrono::steady_clock::duration> period) {
  std::unique_lock lock(mutex_);
  if (!period) {
    changed_.wait(lock, [this] { return stop_requested_; });
    return true;
  }
  // A fixed deadline keeps wakeups for the other flag from extending the wait.
  return changed_.wait_until(lock, std::chrono::steady_clock::now() + *period,
                             [this] { return stop_requested_; });
}

void TimerControl::mark_ended() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool TimerControl::ended() const {
  const std::lock_guard lock(mutex_);
  return ended_;
}

bool TimerControl::wait_for_end(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return ended_; });
}

std::shared_ptr<ReminderBoxSlot::Claim> ReminderBoxSlot::try_claim(
    const std::shared_ptr<ReminderBoxSlot>& slot) {
  // exchange returns the old value, so of several simultaneous callers only one sees false;
  // destroying the Claim reopens the slot.
  if (slot->open_.exchange(true)) return nullptr;
  return std::make_shared<Claim>(slot);
}

}  // namespace quorvel
