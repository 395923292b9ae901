#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/plugins/root_window.h"

namespace quorvel::testing {

struct InfoBox {
  std::string title;
  std::string text;
  bool operator==(const InfoBox&) const = default;
};

// A main window whose UI thread is the test: posted calls wait in a queue until the test drains it.
class QueuedRootWindow : public RootWindow {
 public:
  // Queues `fn` in posting order; the delay is not waited for. Once posts run at once, runs it on
  // the posting thread instead.
  void after(int delay_ms, std::function<void()> fn) override;
  void show_info(const std::string& title, const std::string& text) override;

  // Runs the queued calls on the calling thread, in posting order; returns how many ran.
  std::size_t drain();
  // True once `count` calls have been posted in all, within `limit`.
  bool wait_for_posts(std::size_t count, std::chrono::milliseconds limit);
  std::size_t posts() const;
  // From now on every post runs (and each box closes) before `after` returns.
  void run_posts_at_once();
  std::vector<InfoBox> boxes() const;

  // From now on posting fails, as it does once the window is gone.
  void close();
  // From now on information boxes fail with `reason`.
  void fail_boxes(const std::string& reason);

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  std::size_t posts_ = 0;
  std::vector<InfoBox> boxes_;
  bool closed_ = false;
  bool run_at_once_ = false;
  std::optional<std::string> box_failure_;
};

}  // namespace quorvel::testing
