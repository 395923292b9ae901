#include "terminal_root_window.h"

#include <utility>

namespace quorvel {

TerminalRootWindow::TerminalRootWindow(std::function<void(const std::string& line)> say_line)
    : say_line_(std::move(say_line)), thread_([this] { run(); }) {}

TerminalRootWindow::~TerminalRootWindow() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The last owner may be a plugin's own thread running posted work; it cannot wait for itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void TerminalRootWindow::after(int delay_ms, std::function<void()> fn) {
  {
    const std::lock_guard lock(mutex_);
    const auto due = Clock::now() + std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms);
    // A delay of zero or less is keyed with the clock's epoch, which puts it ahead of entries with
    // a positive delay.
    queue_.emplace(std::make_pair(delay_ms <= 0 ? Clock::time_point{} : due, next_sequence_++),
                   std::move(fn));
  }
  wake_.notify_all();
}

void TerminalRootWindow::show_info(const std::string& title, const std::string& text) {
  say_line_("[" + title + "] " + text);
}

void TerminalRootWindow::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto next = queue_.begin();
    if (next->first.first > Clock::now()) {
      wake_.wait_until(lock, next->first.first);
      continue;
    }
    std::function<void()> fn = std::move(next->second);
    queue_.erase(next);
    lock.unlock();
    try {
      fn();
    } catch (const std::exception& error) {
      say_line_(std::string("❌ ") + error.what());
    }
    lock.lock();
  }
}

}  // namespace quorvel
