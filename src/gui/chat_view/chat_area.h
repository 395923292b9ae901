#pragma once

#include <QScrollArea>
#include <QTimer>
#include <cstddef>
#include <functional>
#include <vector>

#include "gui/chat_view/message_row.h"

class QPushButton;
class QVBoxLayout;

namespace quorvel::gui {

class StackedColumn;

// The scrolling chat column. Rows are added at the bottom; a stored conversation's earlier messages
// are inserted above the first row as the view reaches the top. The wheel reaches it only
// through the window's application-wide handler, never through the view's own wheel handling.
class ChatArea : public QScrollArea {
  Q_OBJECT

 public:
  explicit ChatArea(QWidget* parent = nullptr);

  QWidget* chat_frame() const { return chat_frame_; }
  MessageRow* add_row(BubbleRole role, const Fonts& fonts, const QString& time_text);
  // A row at `index` of the column (0: above every other row).
  MessageRow* insert_row(std::size_t index, BubbleRole role, const Fonts& fonts, const QString& time_text);
  // The same row not shown yet: filled first and shown then, it is laid out once instead of again
  // for every part put into it.
  MessageRow* insert_unshown_row(std::size_t index, BubbleRole role, const Fonts& fonts,
                                 const QString& time_text);
  const std::vector<MessageRow*>& rows() const { return rows_; }
  // Removes (and deletes) every row.
  void clear_rows();

  // Called when the view is scrolled to its very top (not when the content is too short to scroll).
  std::function<void()> on_reached_top;
  // Keeps the rows in sight where they were after rows were inserted above them: `bottom_distance` is
  // the distance from the view's position to the end of the scroll range measured before (0: the
  // view moves to the very bottom).
  void keep_place(int bottom_distance);
  int distance_from_bottom() const;

  // Completes the layout that `changed` (a widget in the column) waits for. The view follows it to
  // the very bottom unless the user has scrolled up to read; then "↓ 新消息" offers the way back. A
  // message the user sends always brings the view down.
  void follow_new_content(QWidget* changed);
  // Whether the view stays at the bottom as content grows.
  bool following() const { return following_; }
  // Back to the bottom, following again.
  void scroll_to_bottom();
  QPushButton* new_messages_button() const { return new_messages_button_; }
  // Scrolls by whole units of one tenth of the visible height; negative is up.
  void scroll_units(int units);
  int unit_step() const;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void complete_layout(QWidget* changed);
  void place_new_messages_button();

  // The rows stand in groups of a few dozen, each a column of its own, so that a bubble that grows
  // lays out its group and the short column of groups rather than every row of a long chat.
  struct Group {
    QWidget* widget;
    QVBoxLayout* column;
    int rows = 0;
    bool asleep = false;
  };
  // Rows far from the view let their bubbles sleep; rows near it wake them, keeping the view where
  // the user reads.
  void update_sleepers();
  Group& new_group(std::size_t position);

  QWidget* chat_frame_;
  QPushButton* new_messages_button_;
  std::vector<Group> groups_;
  QTimer sleep_check_;
  bool following_ = true;
  // Our own moves of the view are not the user's scrolling.
  bool moving_ = false;
  // The groups, in a layout that moves only the groups whose place changed.
  StackedColumn* column_;
  std::vector<MessageRow*> rows_;
};

}  // namespace quorvel::gui
