#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "core/plugins/tool.h"
#include "support/scripted_chat_server.h"

namespace quorvel::gui::testing {

// Holds a streamed reply after a given number of body writes, or a tool while it runs, until the
// test opens it.
class Hold {
 public:
  quorvel::testing::Reply::WriteHook at(std::size_t writes) {
    return [this, writes](std::size_t done) {
      if (done == writes) wait();
    };
  }
  void wait() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    // Bounded, so that a failing test cannot keep the server from shutting down.
    opened_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
  }
  bool reached() {
    const std::lock_guard lock(mutex_);
    return reached_;
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // One tool, "hold", that waits here and does not look at the turn's abort: like a program the Code
  // Executor runs, it ends only by itself.
  ToolSet tools() {
    ToolSet set;
    set.add({"hold",
             "等待",
             {},
             [this](const ToolArgs&) {
               wait();
               return Json("released");
             }},
            ToolEffect::reads());
    return set;
  }
  ~Hold() { open(); }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool reached_ = false;
  bool open_ = false;
};

}  // namespace quorvel::gui::testing
