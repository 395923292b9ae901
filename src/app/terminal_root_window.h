#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/plugins/root_window.h"

namespace quorvel {

// The main window handle of the terminal front end: posted work runs on one thread of its own, in
// the order of its due time and, for equal times, of posting. Information boxes are said as lines
// through `say_line` (stderr, filtered for the terminal).
class TerminalRootWindow : public RootWindow {
 public:
  explicit TerminalRootWindow(std::function<void(const std::string& line)> say_line);
  ~TerminalRootWindow() override;
  TerminalRootWindow(const TerminalRootWindow&) = delete;
  TerminalRootWindow& operator=(const TerminalRootWindow&) = delete;

  void after(int delay_ms, std::function<void()> fn) override;
  void show_info(const std::string& title, const std::string& text) override;

 private:
  using Clock = std::chrono::steady_clock;
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<std::pair<Clock::time_point, unsigned long long>, std::function<void()>> queue_;
  unsigned long long next_sequence_ = 0;
  std::function<void(const std::string& line)> say_line_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel
