#pragma once

// State that the window shares with its worker threads and log callers; they may outlive it.

#include <atomic>
#include <deque>
#include <mutex>

#include "gui/agent_gui.h"
#include "gui/running_turns.h"

namespace quorvel::gui {

struct AgentGUI::TurnShared {
  // Written on the UI thread, read by the workers' stream callbacks.
  std::atomic<bool> is_thinking{false};
  RunningTurns turns;
};

// One turn at a time per engine: a worker holds this while it is inside the engine, so a new turn
// waits (on its own thread) for a late aborted one.
struct AgentGUI::EngineGate {
  std::mutex inside_engine;
};

// Log lines from other threads, waiting for the UI thread. Drained in batches, so that a flood of
// lines does not hold the event loop in one go.
struct AgentGUI::PostedLogs {
  std::mutex mutex;
  std::deque<LogLine> lines;
  bool drain_posted = false;
};

}  // namespace quorvel::gui
