#pragma once

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <string>
#include <vector>

#include "gui/chat_view/chat_area.h"
#include "gui/chat_view/message_row.h"
#include "gui/chat_view/text_bubble.h"
#include "gui/chat_view/thinking_block.h"
#include "gui/chat_view/tool_step_view.h"
#include "gui/chat_view/turn_column.h"

namespace quorvel::gui::testing {

inline TurnColumn* column_in(const MessageRow* row) {
  return qobject_cast<TurnColumn*>(row->content());
}

template <typename Part>
std::vector<Part*> parts_of(const TurnColumn& column) {
  std::vector<Part*> found;
  for (QWidget* part : column.parts()) {
    if (auto* typed = qobject_cast<Part*>(part)) found.push_back(typed);
  }
  return found;
}

// What a turn's column shows, one line per part, as a user reads it. Durations are left out: a
// reopened step has none.
inline std::vector<std::string> described(const TurnColumn& column) {
  std::vector<std::string> lines;
  if (const ThinkingBlock* block = column.thinking_block()) lines.push_back("thinking: " + block->text());
  for (QWidget* part : column.parts()) {
    if (const auto* step = qobject_cast<ToolStepView*>(part)) {
      const QString status = step->status_label()->text().section(QLatin1Char(' '), 0, 0);
      lines.push_back("step: " + step->head_label()->text().toStdString() + " | " + status.toStdString() +
                      " | " + step->result());
    } else if (const auto* bubble = qobject_cast<TextBubble*>(part)) {
      lines.push_back("text: " + bubble->text());
    } else if (const auto* label = qobject_cast<QLabel*>(part)) {
      lines.push_back("label: " + label->text().toStdString());
    }
  }
  for (const QLabel* line : column.lines_below()) lines.push_back("below: " + line->text().toStdString());
  return lines;
}

// Whether the whole of `widget` lies inside what the chat view shows.
inline bool shown_whole(const ChatArea& area, const QWidget& widget) {
  if (!widget.isVisible()) return false;
  const QRect in_view(widget.mapTo(area.viewport(), QPoint(0, 0)), widget.size());
  return area.viewport()->rect().contains(in_view);
}

}  // namespace quorvel::gui::testing
