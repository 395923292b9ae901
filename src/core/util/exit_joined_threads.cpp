#include "core/util/exit_joined_threads.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel {

namespace {

class ExitJoinedThreads {
 public:
  ~ExitJoinedThreads() { join_all(); }

  void run(std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done]() mutable {
      {
        // Whatever the work holds goes before the thread says it is done.
        const std::function<void()> taken = std::move(work);
        taken();
      }
      done->store(true);
    });
    const std::lock_guard lock(mutex_);
    join_finished();
    running_.push_back({std::move(thread), std::move(done)});
  }

  void join_all() {
    std::list<Piece> taken;
    {
      const std::lock_guard lock(mutex_);
      taken.swap(running_);
    }
    for (Piece& piece : taken) piece.thread.join();
  }

 private:
  struct Piece {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Ended threads are joined as new ones come, so a long-running program keeps no list of them.
  void join_finished() {
    for (auto piece = running_.begin(); piece != running_.end();) {
      if (piece->done->load()) {
        piece->thread.join();
        piece = running_.erase(piece);
      } else {
        ++piece;
      }
    }
  }

  std::mutex mutex_;
  std::list<Piece> running_;
};

ExitJoinedThreads& exit_joined_threads() {
  static ExitJoinedThreads threads;
  return threads;
}

}  // namespace

void run_joined_at_exit(std::function<void()> work) {
  exit_joined_threads().run(std::move(work));
}

void join_threads_run_for_exit() {
  exit_joined_threads().join_all();
}

}  // namespace quorvel
