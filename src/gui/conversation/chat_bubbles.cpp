#include "gui/conversation/chat_bubbles.h"

#include <QDateTime>
#include <QLabel>

#include "core/util/unicode_strip.h"
#include "gui/chat_view/chat_area.h"
#include "gui/chat_view/foldable_bubble.h"
#include "gui/chat_view/message_row.h"
#include "gui/markdown_renderer.h"
#include "gui/qt_root_window.h"

namespace quorvel::gui {

namespace {

constexpr const char* kInterruptedSuffix = "\n\n[已中断]";

QString now_as_hours_minutes() {
  return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
}

}  // namespace

ChatBubbles::ChatBubbles(ChatArea& chat_area, const Fonts& fonts, std::shared_ptr<QtRootWindow> root)
    : chat_area_(chat_area), fonts_(fonts), tag_formats_(fonts), root_(std::move(root)) {}

void ChatBubbles::append_chat(const std::string& role, const std::string& text) {
  root_->after(0, [this, role, text] { add_chat_row(role, text); });
}

void ChatBubbles::append_thinking() {
  root_->after(0, [this] { add_thinking_row(); });
}

void ChatBubbles::add_chat_row(const std::string& role, const std::string& text) {
  const BubbleRole bubble_role = role == kAgentRole ? BubbleRole::agent : BubbleRole::user;
  MessageRow* row = chat_area_.add_row(bubble_role, fonts_, now_as_hours_minutes());
  auto* bubble = new TextBubble(bubble_role, tag_formats_);
  row->set_content(bubble);
  current_message_widget_ = bubble;
  if (!text.empty()) {
    if (bubble_role == BubbleRole::agent) {
      render_markdown(*bubble, text);
    } else {
      bubble->append_plain(text);
    }
    bubble->set_height_lines(bubble_height_lines(count_text_lines(text)));
    bubble->scroll_to_end();
  }
  chat_area_.follow_new_content(bubble);
}

void ChatBubbles::add_thinking_row() {
  MessageRow* row = chat_area_.add_row(BubbleRole::agent, fonts_, now_as_hours_minutes());
  QLabel* label = make_thinking_label(fonts_);
  row->set_content(label);
  current_message_widget_ = label;
  chat_area_.follow_new_content(label);
}

void ChatBubbles::update_thinking_to_message(const std::string& text) {
  QLabel* label = current_thinking_label();
  if (label == nullptr) return;
  auto* row = qobject_cast<MessageRow*>(label->parentWidget()->parentWidget());
  auto* bubble = new TextBubble(BubbleRole::agent, tag_formats_);
  row->set_content(bubble);
  if (!text.empty()) {
    render_markdown(*bubble, text);
    bubble->set_height_lines(bubble_height_lines(count_text_lines(text)));
  }
  current_message_widget_ = bubble;
}

void ChatBubbles::render_markdown(TextBubble& text_widget, const std::string& content) const {
  text_widget.set_markdown(content);
}

void ChatBubbles::stream_into_current(const std::string& pieces) {
  if (current_thinking_label() != nullptr) update_thinking_to_message("");
  TextBubble* bubble = current_text_bubble();
  if (bubble == nullptr) return;
  bubble->append_plain(pieces);
  bubble->set_height_lines(bubble_height_lines(bubble->text_lines()));
  bubble->scroll_to_end();
  chat_area_.follow_new_content(bubble);
}

void ChatBubbles::finish_current(const std::optional<std::string>& reply) {
  if (TextBubble* bubble = current_text_bubble()) {
    // What the user watched arrive is what gets rendered, not the engine's copy of it.
    const std::string text(unicode_strip(bubble->text()));
    if (!text.empty()) {
      render_markdown(*bubble, text);
      bubble->set_height_lines(bubble_height_lines(count_text_lines(text)));
      bubble->scroll_to_end();
    }
  } else if (current_thinking_label() != nullptr) {
    update_thinking_to_message(reply.value_or(""));
  }
}

void ChatBubbles::fail_current(const std::string& apology) {
  if (current_thinking_label() != nullptr) {
    update_thinking_to_message(apology);
  } else {
    // The partial answer stays as it streamed; the apology gets a row of its own below it.
    append_chat(kAgentRole, apology);
  }
}

void ChatBubbles::mark_current_interrupted() {
  if (current_thinking_label() != nullptr) {
    update_thinking_to_message(kInterruptedText);
  } else if (TextBubble* bubble = current_text_bubble()) {
    bubble->append_plain(kInterruptedSuffix);
    bubble->set_height_lines(bubble_height_lines(bubble->text_lines(), kMaxBubbleLinesAfterAbort));
    bubble->scroll_to_end();
  }
}

ApprovalCard* ChatBubbles::add_approval_card(const ApprovalRequest& request,
                                             ApprovalCard::AnswerHandler on_answer) {
  auto* card = new ApprovalCard(request, fonts_, std::move(on_answer));
  // The card takes the place of a thinking label that nothing was written into yet.
  QLabel* thinking = current_thinking_label();
  auto* row = thinking != nullptr ? qobject_cast<MessageRow*>(thinking->parentWidget()->parentWidget())
                                  : chat_area_.add_row(BubbleRole::agent, fonts_, now_as_hours_minutes());
  row->set_content(card);
  // What the turn writes after the answer goes below the card, where the user is looking.
  add_thinking_row();
  card->setFocus();
  return card;
}

void ChatBubbles::insert_past(std::size_t index, const std::vector<PastBubble>& bubbles) {
  for (const PastBubble& past : bubbles) {
    MessageRow* row = chat_area_.insert_row(index++, past.role, fonts_, past.time_text);
    if (past.unfolded) {
      row->set_content(new FoldableBubble(past.role, tag_formats_, past.text, *past.unfolded));
      continue;
    }
    auto* bubble = new TextBubble(past.role, tag_formats_);
    row->set_content(bubble);
    if (past.markdown) {
      render_markdown(*bubble, past.text);
    } else {
      bubble->append_plain(past.text);
    }
    bubble->set_height_lines(bubble_height_lines(count_text_lines(past.text)));
  }
}

void ChatBubbles::clear() {
  current_message_widget_ = nullptr;
  chat_area_.clear_rows();
}

TextBubble* ChatBubbles::current_text_bubble() const {
  return qobject_cast<TextBubble*>(current_message_widget_.data());
}

QLabel* ChatBubbles::current_thinking_label() const {
  QWidget* widget = current_message_widget_.data();
  return is_thinking_label(widget) ? qobject_cast<QLabel*>(widget) : nullptr;
}

}  // namespace quorvel::gui
