#pragma once

#include <QPointer>
#include <memory>
#include <string>

#include "core/util/log.h"
#include "gui/log_history.h"
#include "gui/log_window.h"
#include "gui/theme.h"

class QWidget;

namespace quorvel::gui {

class QtRootWindow;

// The run log of the main window: the log callback that the engine and every plugin get, the capped
// history it fills, and the log window that shows it. The callback may be called from any thread
// and may outlive the run log; the history and the log window are touched on the UI thread only.
class RunLog {
 public:
  // `main_window` is the one `root` posts to; the log window opens over it.
  RunLog(std::shared_ptr<QtRootWindow> root, const Fonts& fonts, QWidget& main_window);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  const LogCallback& callback() const { return callback_; }
  void add(const std::string& msg, const std::string& level) { callback_(msg, level); }
  // Opens a log window filled from the history, or closes the open one.
  void toggle_window();

  const LogHistory& history() const { return history_; }
  LogWindow* window() const { return window_.data(); }

 private:
  struct PostedLines;

  LogCallback make_callback();
  void apply(const LogLine& line);
  void drain_posted();

  std::shared_ptr<QtRootWindow> root_;
  const Fonts& fonts_;
  QWidget& main_window_;
  LogHistory history_;
  QPointer<LogWindow> window_;
  std::shared_ptr<PostedLines> posted_;
  LogCallback callback_;
};

}  // namespace quorvel::gui
