#pragma once

#include <QApplication>

namespace quorvel::gui {

// While a start-up window runs its own loop, closing it must not end the application: the next
// stage's window is still to come.
class KeepApplicationRunning {
 public:
  KeepApplicationRunning() : previous_(QApplication::quitOnLastWindowClosed()) {
    QApplication::setQuitOnLastWindowClosed(false);
  }
  ~KeepApplicationRunning() { QApplication::setQuitOnLastWindowClosed(previous_); }
  KeepApplicationRunning(const KeepApplicationRunning&) = delete;
  KeepApplicationRunning& operator=(const KeepApplicationRunning&) = delete;

 private:
  bool previous_;
};

}  // namespace quorvel::gui
