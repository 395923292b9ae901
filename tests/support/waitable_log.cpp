/*
 * Log lines enter through the callback on whichever thread logs, are stamped and stored under one
 * mutex, and then wake the waiters, which recount the stored entries. Readers get copies, so they
 * hold no lock while inspecting them.
 */
#include "support/waitable_log.h"

#include <thread>

namespace quorvel::testing {

LogCallback WaitableLog::callback() {
  // The lambda captures this, so the log must outlive every copy of the callback.
  return [this](const std::string& message, const std::string& level) {
    {
      const std::lock_guard lock(mutex_);
      entries_.push_back({message, level, std::chrono::steady_clock::now()});
    }
    arrived_.notify_all();
  };
}

std::vector<StampedLogEntry> WaitableLog::entries() const {
  const std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<StampedLogEntry> WaitableLog::starting_with(const std::string& prefix) const {
  std::vector<StampedLogEntry> matching;
  // entries() returns a copy, so moving messages out of it leaves the stored log intact.
  for (StampedLogEntry& entry : entries()) {
    if (entry.message.starts_with(prefix)) matching.push_back(std::move(entry));
  }
  return matching;
}

bool WaitableLog::wait_for(const std::string& prefix, std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Entries stored before the call count too, and a count of 0 succeeds at once.
  return arrived_.wait_for(lock, limit, [&] {
    std::size_t found = 0;
    for (const StampedLogEntry& entry : entries_) found += entry.message.starts_with(prefix) ? 1 : 0;
    return found >= count;
  });
}

void WaitableLog::clear() {
  const std::lock_guard lock(mutex_);
  entries_.clear();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // A last check catches a condition that became true after the loop's test.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quorvel::testing
