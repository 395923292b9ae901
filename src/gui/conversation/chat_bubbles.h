#pragma once

#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/chat_view/text_bubble.h"
#include "gui/conversation/approval_card.h"
#include "gui/conversation/past_messages.h"
#include "gui/theme.h"

class QLabel;
class QWidget;

namespace quorvel::gui {

class ChatArea;
class QtRootWindow;

inline constexpr const char* kUserRole = "你";
inline constexpr const char* kAgentRole = "Agent";
inline constexpr const char* kInterruptedText = "[已中断]";

// The message bubbles of the chat area and the one a turn writes into, `current_message_widget`:
// the thinking label, a text bubble, or none. UI thread, except `append_chat` and `append_thinking`,
// which may be called from any thread: they post.
class ChatBubbles {
 public:
  ChatBubbles(ChatArea& chat_area, const Fonts& fonts, std::shared_ptr<QtRootWindow> root);

  void append_chat(const std::string& role, const std::string& text);
  void append_thinking();
  // The thinking label becomes an agent bubble showing `text` as Markdown; without a label, nothing.
  void update_thinking_to_message(const std::string& text);
  void render_markdown(TextBubble& text_widget, const std::string& content) const;

  // The steps of a turn on the current widget. A stream update shows the pieces raw and follows them.
  void stream_into_current(const std::string& pieces);
  // The streamed text, or `reply` when nothing was streamed, rendered as Markdown.
  void finish_current(const std::optional<std::string>& reply);
  void fail_current(const std::string& apology);
  void mark_current_interrupted();

  // A question about a tool call in the agent's column, in place of the thinking label when nothing
  // was written into it yet, else in a row of its own; it takes the focus. A new thinking label
  // below it becomes the current widget.
  ApprovalCard* add_approval_card(const ApprovalRequest& request, ApprovalCard::AnswerHandler on_answer);
  // Bubbles of a stored conversation, put before the row at `index` (0: above every row).
  void insert_past(std::size_t index, const std::vector<PastBubble>& bubbles);
  // Removes every bubble.
  void clear();

  QWidget* current_message_widget() const { return current_message_widget_.data(); }
  void forget_current() { current_message_widget_ = nullptr; }

 private:
  void add_chat_row(const std::string& role, const std::string& text);
  void add_thinking_row();
  TextBubble* current_text_bubble() const;
  QLabel* current_thinking_label() const;

  ChatArea& chat_area_;
  const Fonts& fonts_;
  TagFormats tag_formats_;
  std::shared_ptr<QtRootWindow> root_;
  QPointer<QWidget> current_message_widget_;
};

}  // namespace quorvel::gui
