#pragma once

#include <QScrollArea>
#include <vector>

#include "gui/chat_view/message_row.h"

class QVBoxLayout;

namespace quorvel::gui {

// The scrolling chat column. Rows are only ever added at the bottom. The wheel reaches it only
// through the window's application-wide handler, never through the view's own wheel handling.
class ChatArea : public QScrollArea {
  Q_OBJECT

 public:
  explicit ChatArea(QWidget* parent = nullptr);

  QWidget* chat_frame() const { return chat_frame_; }
  MessageRow* add_row(BubbleRole role, const Fonts& fonts, const QString& time_text);
  const std::vector<MessageRow*>& rows() const { return rows_; }

  // Completes the layout that `changed` (a widget in the column) waits for and moves the view to the
  // very bottom.
  void follow_new_content(QWidget* changed);
  // Scrolls by whole units of one tenth of the visible height; negative is up.
  void scroll_units(int units);
  int unit_step() const;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* chat_frame_;
  QVBoxLayout* column_;
  std::vector<MessageRow*> rows_;
};

}  // namespace quorvel::gui
