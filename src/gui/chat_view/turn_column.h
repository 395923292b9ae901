#pragma once

#include <QLabel>
#include <QWidget>
#include <vector>

#include "gui/theme.h"

class QVBoxLayout;

namespace quorvel::gui {

class ThinkingBlock;

inline constexpr const char* kNewConversationText = "— 新对话 —";

// A quiet line under an agent's answer (a cut answer, a replaced model).
QLabel* make_quiet_line(const Fonts& fonts, const QString& text, QWidget* parent = nullptr);
// The quiet line under a turn's row that says what it used.
QLabel* make_usage_line(const Fonts& fonts, const QString& text, QWidget* parent = nullptr);

// What one agent turn shows when it is more than one bubble, top to bottom: its thinking block, then
// the answer's text parts and tool steps in the order they happened, then the quiet lines under the
// answer. It spans the row's width as a text bubble does.
class TurnColumn : public QWidget {
  Q_OBJECT

 public:
  explicit TurnColumn(QWidget* parent = nullptr);

  ThinkingBlock* thinking_block() const { return thinking_block_; }
  // Always the column's first part.
  ThinkingBlock* ensure_thinking_block(const Fonts& fonts);
  // After every part before it, above the lines under the answer.
  void add_part(QWidget* part);
  // Takes a part out and deletes it.
  void remove_part(QWidget* part);
  // The lines under the answer, in the order they were added; parts added later stay above them.
  void add_line_below(QLabel* line);

  // Text parts and steps, in order (the thinking block and the lines below not included).
  const std::vector<QWidget*>& parts() const { return parts_; }
  QWidget* last_part() const { return parts_.empty() ? nullptr : parts_.back(); }
  const std::vector<QLabel*>& lines_below() const { return lines_below_; }

  // The row gives its content no more width than the content asks for: a column asks for all.
  QSize sizeHint() const override;

 private:
  QVBoxLayout* column_;
  ThinkingBlock* thinking_block_ = nullptr;
  std::vector<QWidget*> parts_;
  std::vector<QLabel*> lines_below_;
};

}  // namespace quorvel::gui
