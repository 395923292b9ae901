#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/engine/agent_engine.h"

namespace quorvel::gui {

// The worker threads of a window's turns, as quitting needs them: which engine each one runs on, a
// way to stop them all, and a wait for the last one to return. Safe to use from any thread.
class RunningTurns {
 public:
  // Called on the UI thread before the worker starts. `cancelled` is the turn's own flag: set, a
  // turn still waiting for the engine never enters it.
  void started(std::uint64_t turn, const std::shared_ptr<AgentEngine>& engine,
               std::shared_ptr<std::atomic<bool>> cancelled);
  // Called by the worker as its last act, after it has let go of the engine.
  void finished(std::uint64_t turn);

  int count() const;
  // Cancels every running turn and aborts the engines they run on (the current one and any that a
  // settings change replaced while a turn still used it).
  void abort_all();
  // True once no worker runs; false when `bound` passed first.
  bool wait_until_none(std::chrono::milliseconds bound);

 private:
  struct Turn {
    std::weak_ptr<AgentEngine> engine;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };

  mutable std::mutex mutex_;
  std::condition_variable none_left_;
  std::map<std::uint64_t, Turn> turns_;
};

}  // namespace quorvel::gui
