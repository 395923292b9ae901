#pragma once

#include <QLabel>
#include <QWidget>
#include <cstdint>

#include "gui/chat_view/text_bubble.h"
#include "gui/theme.h"

class QHBoxLayout;

namespace quorvel::gui {

class BranchBar;

// Where a row's message lies in the conversation: its place in the engine's history (-1: not known,
// so it cannot be taken again), its stored id (0: not stored), and which version it is of how many.
struct RowPlace {
  std::int64_t position = -1;
  std::int64_t message_id = 0;
  int version = 1;
  int versions = 1;
};

inline constexpr const char* kThinkingText = "思考中...";

// What one message adds to the chat column: the time label ("%H:%M") and the row with the avatar
// and the content (a text bubble or the thinking label).
class MessageRow : public QWidget {
  Q_OBJECT

 public:
  MessageRow(BubbleRole role, const Fonts& fonts, const QString& time_text, QWidget* parent = nullptr);

  BubbleRole role() const { return role_; }
  QLabel* time_label() const { return time_label_; }
  QLabel* avatar() const { return avatar_; }
  QWidget* content() const { return content_; }

  // Puts `content` in the content place, replacing (and deleting) what stood there.
  void set_content(QWidget* content);
  // A quiet line under the whole row, lined up with the content (what the turn used); it replaces
  // (and deletes) the one there was.
  void set_footer(QLabel* footer);
  QLabel* footer() const { return footer_; }
  // The files the message was sent with, right under its bubble on the bubble's side; the row owns it.
  void set_attachments(QWidget* chips);
  QWidget* attachments() const { return attachments_; }

  const RowPlace& place() const { return place_; }
  void set_place(const RowPlace& place) { place_ = place; }
  // The line of actions under the bubble, on the bubble's side; the row owns it.
  void set_branch_bar(BranchBar* bar);
  BranchBar* branch_bar() const { return branch_bar_; }

 private:
  BubbleRole role_;
  QLabel* time_label_;
  QLabel* avatar_;
  QHBoxLayout* row_layout_;
  QWidget* content_ = nullptr;
  QLabel* footer_ = nullptr;
  QWidget* attachments_ = nullptr;
  BranchBar* branch_bar_ = nullptr;
  RowPlace place_;
};

// The one-line stand-in for the agent's answer until its first text arrives.
QLabel* make_thinking_label(const Fonts& fonts, QWidget* parent = nullptr);
bool is_thinking_label(const QWidget* widget);

}  // namespace quorvel::gui
