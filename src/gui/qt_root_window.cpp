#include "gui/qt_root_window.h"

#include <QMetaObject>
#include <QTimer>
#include <QWidget>

namespace quorvel::gui {

QtRootWindow::QtRootWindow(QWidget* window, std::shared_ptr<Dialogs> dialogs)
    : window_(window), dialogs_(std::move(dialogs)), ui_thread_(std::this_thread::get_id()) {}

void QtRootWindow::after(int delay_ms, std::function<void()> fn) {
  // The lock keeps the window alive while the call is queued; Qt drops calls queued to a window that
  // is destroyed before they run.
  const std::lock_guard lock(mutex_);
  if (window_ == nullptr) return;
  if (delay_ms <= 0) {
    QMetaObject::invokeMethod(window_, std::move(fn), Qt::QueuedConnection);
    return;
  }
  QWidget* window = window_;
  QMetaObject::invokeMethod(
      window_, [window, delay_ms, fn = std::move(fn)] { QTimer::singleShot(delay_ms, window, fn); },
      Qt::QueuedConnection);
}

void QtRootWindow::show_info(const std::string& title, const std::string& text) {
  if (!attached()) return;
  dialogs_->information(window_, QString::fromStdString(title), QString::fromStdString(text));
}

bool QtRootWindow::attached() const {
  const std::lock_guard lock(mutex_);
  return window_ != nullptr;
}

void QtRootWindow::detach() {
  const std::lock_guard lock(mutex_);
  window_ = nullptr;
}

}  // namespace quorvel::gui
