/*
 * Keeps a mutex-guarded table of the running turns. A turn enters it through started and leaves
 * through finished; abort_all only signals, so its entries stay until the workers report back, and
 * the last one to do so wakes wait_until_none.
 */
#include "gui/conversation/running_turns.h"

#include <vector>

namespace quorvel::gui {

void RunningTurns::started(std::uint64_t turn, const std::shared_ptr<AgentEngine>& engine,
                           std::shared_ptr<std::atomic<bool>> cancelled) {
  const std::lock_guard lock(mutex_);
  turns_[turn] = Turn{engine, std::move(cancelled)};
}

void RunningTurns::finished(std::uint64_t turn) {
  {
    const std::lock_guard lock(mutex_);
    turns_.erase(turn);
    if (!turns_.empty()) return;
  }
  none_left_.notify_all();
}

int RunningTurns::count() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(turns_.size());
}

void RunningTurns::abort_all() {
  std::vector<std::shared_ptr<AgentEngine>> engines;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [number, turn] : turns_) {
      turn.cancelled->store(true);
      if (std::shared_ptr<AgentEngine> engine = turn.engine.lock()) engines.push_back(std::move(engine));
    }
  }
  // Called with the lock released, so an abort that leads to `finished` on this thread cannot
  // deadlock; the shared pointers keep the engines alive until then.
  for (const auto& engine : engines) engine->abort();
}

bool RunningTurns::wait_until_none(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return none_left_.wait_for(lock, bound, [this] { return turns_.empty(); });
}

}  // namespace quorvel::gui
