#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quorvel {

// The main window as plugins and the engine see it: the one crossing to the UI thread.
class RootWindow {
 public:
  virtual ~RootWindow() = default;

  // Runs `fn` on the UI thread after `delay_ms`; posts with the same delay run in posting order.
  virtual void after(int delay_ms, std::function<void()> fn) = 0;

  // An information box owned by the main window. Called on the UI thread.
  virtual void show_info(const std::string& title, const std::string& text) = 0;
};

using RootWindowPtr = std::shared_ptr<RootWindow>;

// The handle as a plugin keeps it: set_root_window stores it on the engine's thread while tool and
// timer threads may be reading it.
class RootWindowSlot {
 public:
  void store(RootWindowPtr root_window) {
    const std::lock_guard lock(mutex_);
    root_window_ = std::move(root_window);
  }

  // Empty until a window was stored, or when the empty handle was.
  RootWindowPtr get() const {
    const std::lock_guard lock(mutex_);
    return root_window_;
  }

 private:
  mutable std::mutex mutex_;
  RootWindowPtr root_window_;
};

}  // namespace quorvel
