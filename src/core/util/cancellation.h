#pragma once

#include <chrono>
#include <memory>

namespace quorvel {

// The engine's abort made waitable. Copies share one state, so the engine can hand the token of a
// turn to the model client, a back-off wait or a tool, and one `cancel()` reaches them all.
class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  void reset() const;
  bool cancelled() const;

  // Waits up to `timeout` or until cancelled, whichever comes first; returns whether cancelled.
  // Use this instead of a bare `sleep_for` on a turn's path.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The token of the turn running on this thread, for work that a tool runs (long searches, calls to
// other programs): `current_cancellation()` returns the token installed by the innermost scope, or
// a token that is never cancelled when there is none.
class CancellationScope {
 public:
  explicit CancellationScope(CancellationToken token);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  const CancellationToken* previous_;
  CancellationToken token_;
};

const CancellationToken& current_cancellation();

}  // namespace quorvel
