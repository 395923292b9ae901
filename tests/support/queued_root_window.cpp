#include "support/queued_root_window.h"

#include <stdexcept>

namespace quorvel::testing {

void QueuedRootWindow::after(int /*delay_ms*/, std::function<void()> fn) {
  bool run_now = false;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) throw std::runtime_error("main thread is not in main loop");
    ++posts_;
    run_now = run_at_once_;
    if (!run_now) queue_.push_back(std::move(fn));
  }
  posted_.notify_all();
  if (run_now) fn();
}

void QueuedRootWindow::show_info(const std::string& title, const std::string& text) {
  const std::lock_guard lock(mutex_);
  if (box_failure_) throw std::runtime_error(*box_failure_);
  boxes_.push_back({title, text});
}

std::size_t QueuedRootWindow::drain() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> next;
    {
      const std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next();  // unlocked: the call may post again or show a box
    ++ran;
  }
}

bool QueuedRootWindow::wait_for_posts(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return posted_.wait_for(lock, limit, [&] { return posts_ >= count; });
}

std::size_t QueuedRootWindow::posts() const {
  const std::lock_guard lock(mutex_);
  return posts_;
}

void QueuedRootWindow::run_posts_at_once() {
  const std::lock_guard lock(mutex_);
  run_at_once_ = true;
}

std::vector<InfoBox> QueuedRootWindow::boxes() const {
  const std::lock_guard lock(mutex_);
  return boxes_;
}

void QueuedRootWindow::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
}

void QueuedRootWindow::fail_boxes(const std::string& reason) {
  const std::lock_guard lock(mutex_);
  box_failure_ = reason;
}

}  // namespace quorvel::testing
