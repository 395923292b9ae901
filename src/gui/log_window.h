#pragma once

#include <QPlainTextEdit>
#include <QWidget>
#include <string>

#include "gui/log_history.h"
#include "gui/theme.h"

namespace quorvel::gui {

inline constexpr const char* kLogWindowTitle = "运行日志";
// Shown (followed by a line break) when the window opens on an empty history; not kept in it.
inline constexpr const char* kLogWaitingLine = "[系统] 日志窗口已打开，等待日志输出...";

// The dark run-log window: one coloured line per entry, never refilled while open.
class LogWindow : public QWidget {
  Q_OBJECT

 public:
  LogWindow(const LogHistory& history, const Fonts& fonts, QWidget* main_window);

  // Appends the entry and a line break in the colour of `level` (lower case) and scrolls to the end.
  void append(const std::string& entry, const std::string& level);
  QPlainTextEdit* log_box() const { return log_box_; }

  // The colour a tag shows in; levels without a colour of their own show in the text colour.
  static QColor color_of(const std::string& level);
  // The tag the character at `position` of the text carries.
  std::string tag_at(int position) const;

 private:
  QPlainTextEdit* log_box_;
};

}  // namespace quorvel::gui
