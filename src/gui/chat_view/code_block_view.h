#pragma once

#include <QFrame>
#include <QString>
#include <string>

#include "gui/markdown/tag_formats.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvel::gui {

inline constexpr const char* kCopyText = "复制";
inline constexpr const char* kCopiedText = "已复制";

// A fenced code block as one box: its language and "复制" above the code, the code in the code font
// without wrapping, long lines scrolled sideways. The box is as tall as all of its lines.
class CodeBlockView : public QFrame {
  Q_OBJECT

 public:
  CodeBlockView(const std::string& language, const std::string& code, const TagFormats& formats,
                QWidget* parent = nullptr);

  // The height the box needs at `width` (every line shown, the sideways bar when lines are wider).
  int height_for_width(int width) const;

  QString code() const { return code_; }
  QLabel* language_label() const { return language_label_; }
  QPushButton* copy_button() const { return copy_button_; }
  QPlainTextEdit* code_view() const { return code_view_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool needs_side_bar(int width) const;
  void copy_code();

  QString code_;
  int line_count_ = 1;
  int widest_line_ = 0;
  QLabel* language_label_;
  QPushButton* copy_button_;
  QPlainTextEdit* code_view_;
};

}  // namespace quorvel::gui
