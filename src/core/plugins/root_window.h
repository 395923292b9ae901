#pragma once

#include <functional>
#include <memory>
#include <string>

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

}  // namespace quorvel
