#pragma once

#include <QWidget>
#include <string>

#include "gui/chat_view/text_bubble.h"

class QPushButton;

namespace quorvel::gui {

// A text bubble showing a long text folded, with "展开" under it to show the whole text and "收起" to
// fold it again. Plain text, as tool steps are shown.
class FoldableBubble : public QWidget {
  Q_OBJECT

 public:
  FoldableBubble(BubbleRole role, const TagFormats& formats, std::string folded, std::string whole,
                 QWidget* parent = nullptr);

  TextBubble* bubble() const { return bubble_; }
  QPushButton* toggle_button() const { return toggle_button_; }
  bool folded() const { return folded_; }
  void toggle();

 private:
  void show_text();

  std::string folded_text_;
  std::string whole_text_;
  bool folded_ = true;
  TextBubble* bubble_;
  QPushButton* toggle_button_;
};

}  // namespace quorvel::gui
