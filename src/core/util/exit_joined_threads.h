#pragma once

#include <functional>

namespace quorvel {

// Work that must end before the program does but must not hold up the thread that hands it over
// (the UI thread, say): each piece runs on a thread of its own, joined by `ExitJoin` or, failing
// that, when the program's statics are destroyed. Never a detached thread: those could still run
// while the statics they use are torn down.
void run_joined_at_exit(std::function<void()> work);

// Waits until every piece handed over so far has ended.
void join_threads_run_for_exit();

// Declared first in `main`, so it joins after every object of main that may hand work over is gone.
class ExitJoin {
 public:
  ExitJoin() = default;
  ~ExitJoin() { join_threads_run_for_exit(); }
  ExitJoin(const ExitJoin&) = delete;
  ExitJoin& operator=(const ExitJoin&) = delete;
};

}  // namespace quorvel
