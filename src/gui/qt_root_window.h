#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/plugins/root_window.h"
#include "gui/dialogs/dialogs.h"

class QObject;
class QWidget;

namespace quorvel::gui {

// The main window handle on the Qt event loop: `after` queues calls to the window's thread, where
// they run in posting order. Once the window is gone (`detach`), posts are dropped.
class QtRootWindow : public RootWindow {
 public:
  // `window` receives the queued calls and owns the information boxes; it must live on the UI thread.
  QtRootWindow(QWidget* window, std::shared_ptr<Dialogs> dialogs);

  void after(int delay_ms, std::function<void()> fn) override;
  void show_info(const std::string& title, const std::string& text) override;

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  bool attached() const;
  // Called by the window as it is destroyed, on the UI thread.
  void detach();

 private:
  mutable std::mutex mutex_;
  QWidget* window_;
  std::shared_ptr<Dialogs> dialogs_;
  const std::thread::id ui_thread_;
};

}  // namespace quorvel::gui
