#include "core/util/cancellation.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quorvel {

struct CancellationToken::State {
  std::mutex mutex;
  std::condition_variable changed;
  // Read without the lock by the polling paths (libcurl's progress callback runs often).
  std::atomic<bool> cancelled{false};
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  {
    const std::lock_guard lock(state_->mutex);
    state_->cancelled.store(true);
  }
  state_->changed.notify_all();
}

void CancellationToken::reset() const {
  const std::lock_guard lock(state_->mutex);
  state_->cancelled.store(false);
}

bool CancellationToken::cancelled() const {
  return state_->cancelled.load();
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [this] { return state_->cancelled.load(); });
}

namespace {

thread_local const CancellationToken* current_token = nullptr;

const CancellationToken& never_cancelled() {
  // Each thread gets its own, so nobody can cancel it for another thread's work.
  thread_local const CancellationToken kToken;
  return kToken;
}

}  // namespace

CancellationScope::CancellationScope(CancellationToken token)
    : previous_(current_token), token_(std::move(token)) {
  current_token = &token_;
}

CancellationScope::~CancellationScope() {
  current_token = previous_;
}

const CancellationToken& current_cancellation() {
  return current_token != nullptr ? *current_token : never_cancelled();
}

}  // namespace quorvel
