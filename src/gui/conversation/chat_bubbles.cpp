#include "gui/conversation/chat_bubbles.h"

#include <QDateTime>
#include <QLabel>
#include <QScrollBar>
#include <QToolButton>

#include "core/engine/conversation_summary.h"
#include "core/util/exit_joined_threads.h"
#include "core/util/unicode_strip.h"
#include "gui/chat_view/branch_bar.h"
#include "gui/chat_view/chat_area.h"
#include "gui/chat_view/foldable_bubble.h"
#include "gui/chat_view/message_row.h"
#include "gui/chat_view/summary_card.h"
#include "gui/chat_view/thinking_block.h"
#include "gui/chat_view/tool_step_view.h"
#include "gui/chat_view/turn_column.h"
#include "gui/markdown_renderer.h"
#include "gui/qt_root_window.h"

namespace quorvel::gui {

namespace {

constexpr const char* kInterruptedSuffix = "\n\n[已中断]";
constexpr const char* kCompactingText = "📝 正在压缩对话...";

QString now_as_hours_minutes() {
  return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
}

// The tools' own rule: an error result begins with the cross.
bool result_succeeded(const std::string& result) {
  return !result.starts_with("❌");
}

}  // namespace

ChatBubbles::ChatBubbles(ChatArea& chat_area, const Fonts& fonts, std::shared_ptr<QtRootWindow> root)
    : chat_area_(chat_area), fonts_(fonts), tag_formats_(fonts), root_(std::move(root)) {
  QScrollBar* bar = chat_area_.verticalScrollBar();
  QObject::connect(bar, &QScrollBar::valueChanged, scroll_watch_.get(),
                   [this, bar](int value) { at_bottom_ = value >= bar->maximum(); });
  // Emitted before the value is fitted into the new range, so `at_bottom_` still says where it was.
  QObject::connect(bar, &QScrollBar::rangeChanged, scroll_watch_.get(), [this, bar](int, int maximum) {
    if (at_bottom_) bar->setValue(maximum);
  });
}

void ChatBubbles::append_chat(const std::string& role, const std::string& text, std::int64_t position,
                              std::vector<Attachment> attachments) {
  root_->after(0, [this, role, text, position, attachments = std::move(attachments)] {
    add_chat_row(role, text, position, attachments);
  });
}

void ChatBubbles::append_thinking(std::int64_t position) {
  root_->after(0, [this, position] { add_thinking_row(position); });
}

void ChatBubbles::attach_branch_bar(MessageRow& row) {
  const bool agent = row.role() == BubbleRole::agent;
  QPointer<MessageRow> target(&row);
  BranchBar::Actions actions;
  actions.take_again = [this, target, agent] {
    if (!target) return;
    if (agent) {
      if (actions_.regenerate) actions_.regenerate(*target);
    } else {
      edit_in_place(*target);
    }
  };
  actions.switch_by = [this, target](int step) {
    if (target && actions_.switch_version) actions_.switch_version(*target, step);
  };
  auto* bar = new BranchBar(fonts_, agent ? kRegenerateText : kEditText, std::move(actions));
  row.set_branch_bar(bar);
  bar->set_versions(row.place().version, row.place().versions);
}

void ChatBubbles::refresh_actions(bool turn_running) {
  const std::vector<MessageRow*>& rows = chat_area_.rows();
  MessageRow* last_answer = nullptr;
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if ((*row)->role() == BubbleRole::user) break;
    if ((*row)->branch_bar() != nullptr) {
      last_answer = *row;
      break;
    }
  }
  for (MessageRow* row : rows) {
    BranchBar* bar = row->branch_bar();
    if (bar == nullptr) continue;
    const bool known = row->place().position >= 0;
    // A message of files alone has no text to edit.
    const bool offered = row->role() == BubbleRole::user ? known && qobject_cast<TextBubble*>(row->content())
                                                         : row == last_answer && known;
    bar->set_take_again_shown(offered && !turn_running);
    bar->set_versions(row->place().version, row->place().versions);
    // Another version cannot be shown while a turn writes into this one.
    bar->previous_button()->setEnabled(!turn_running && row->place().version > 1);
    bar->next_button()->setEnabled(!turn_running && row->place().version < row->place().versions);
  }
}

void ChatBubbles::edit_in_place(MessageRow& row) {
  auto* bubble = qobject_cast<TextBubble*>(row.content());
  if (bubble == nullptr || !actions_.edited) return;
  QPointer<MessageRow> target(&row);
  if (row.branch_bar() != nullptr) row.branch_bar()->set_editing(true);
  bubble->start_editing([this, target](const std::optional<std::string>& text) {
    if (!target) return;
    if (target->branch_bar() != nullptr) target->branch_bar()->set_editing(false);
    if (text && actions_.edited) actions_.edited(*target, *text);
  });
}

void ChatBubbles::fill_user_row(MessageRow& row, const std::string& text,
                                const std::vector<Attachment>& attachments) {
  const SentFiles files{workspace_ ? workspace_() : std::filesystem::path(), opener_,
                        [this](ThumbnailJobs jobs) { load_thumbnails(std::move(jobs)); }};
  if (text.empty() && !attachments.empty()) {
    row.set_content(make_sent_chips(fonts_, attachments, files, true));
    return;
  }
  auto* bubble = new TextBubble(BubbleRole::user, tag_formats_);
  row.set_content(bubble);
  if (!text.empty()) {
    bubble->append_plain(text);
    bubble->set_height_lines(bubble_height_lines(count_text_lines(text)));
  }
  if (!attachments.empty()) row.set_attachments(make_sent_chips(fonts_, attachments, files, true));
}

void ChatBubbles::load_thumbnails(ThumbnailJobs jobs) const {
  // A large photo takes a while to decode: the chat shows the mark of its kind until it is read.
  run_joined_at_exit([jobs = std::move(jobs), root = root_]() mutable {
    for (auto& [chip, file] : jobs) {
      QImage picture = thumbnail_image(file);
      if (picture.isNull()) continue;
      // The chip is looked at only on the UI thread, where it may have gone meanwhile.
      root->after(0, [chip = std::move(chip), picture = std::move(picture)] {
        if (chip) chip->set_thumbnail(QPixmap::fromImage(picture));
      });
    }
  });
}

void ChatBubbles::add_chat_row(const std::string& role, const std::string& text, std::int64_t position,
                               const std::vector<Attachment>& attachments) {
  const BubbleRole bubble_role = role == kAgentRole ? BubbleRole::agent : BubbleRole::user;
  MessageRow* row = chat_area_.add_row(bubble_role, fonts_, now_as_hours_minutes());
  if (bubble_role == BubbleRole::user) {
    row->set_place({position, 0, 1, 1});
    attach_branch_bar(*row);
    fill_user_row(*row, text, attachments);
    current_message_widget_ = row->content();
    current_row_ = row;
    current_column_ = nullptr;
    if (auto* bubble = qobject_cast<TextBubble*>(row->content()); bubble != nullptr && !text.empty())
      bubble->scroll_to_end();
    chat_area_.follow_new_content(row->content());
    return;
  }
  auto* bubble = new TextBubble(bubble_role, tag_formats_);
  row->set_content(bubble);
  current_message_widget_ = bubble;
  current_row_ = row;
  current_column_ = nullptr;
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

void ChatBubbles::add_thinking_row(std::int64_t position) {
  MessageRow* row = chat_area_.add_row(BubbleRole::agent, fonts_, now_as_hours_minutes());
  row->set_place({position, 0, 1, 1});
  // A row that continues a turn below an approval card is no answer of its own.
  if (position >= 0) attach_branch_bar(*row);
  refresh_actions(true);
  QLabel* label = make_thinking_label(fonts_);
  row->set_content(label);
  current_message_widget_ = label;
  current_row_ = row;
  current_column_ = nullptr;
  chat_area_.follow_new_content(label);
}

void ChatBubbles::update_thinking_to_message(const std::string& text) {
  if (current_column_) {
    if (!waiting_label_) return;
    end_waiting();
    TextBubble* part = make_text_part(text);
    current_column_->add_part(part);
    current_message_widget_ = part;
    return;
  }
  QLabel* label = current_thinking_label();
  if (label == nullptr || !current_row_) return;
  auto* bubble = new TextBubble(BubbleRole::agent, tag_formats_);
  current_row_->set_content(bubble);
  if (!text.empty()) {
    render_markdown(*bubble, text);
    bubble->set_height_lines(bubble_height_lines(count_text_lines(text)));
  }
  current_message_widget_ = bubble;
}

void ChatBubbles::render_markdown(TextBubble& text_widget, const std::string& content) const {
  text_widget.set_markdown(content);
}

TextBubble* ChatBubbles::make_text_part(const std::string& markdown) const {
  auto* bubble = new TextBubble(BubbleRole::agent, tag_formats_);
  if (!markdown.empty()) {
    render_markdown(*bubble, markdown);
    bubble->set_height_lines(bubble_height_lines(count_text_lines(markdown)));
  }
  return bubble;
}

ToolStepView* ChatBubbles::make_step(const std::string& call_id, const std::string& tool_name,
                                     const std::string& plugin_name, const Json& arguments) const {
  return new ToolStepView(fonts_, tag_formats_, call_id, tool_name, plugin_name, arguments);
}

TurnColumn* ChatBubbles::turn_column() {
  if (current_column_) return current_column_;
  if (!current_row_) return nullptr;
  auto* column = new TurnColumn;
  const bool was_waiting = current_thinking_label() != nullptr;
  // A text streamed so far goes on being written in the column.
  TextBubble* streamed = current_text_bubble();
  TextBubble* carried = nullptr;
  if (streamed != nullptr) {
    carried = new TextBubble(BubbleRole::agent, tag_formats_);
    carried->append_plain(streamed->text());
    carried->set_height_lines(bubble_height_lines(streamed->text_lines()));
    column->add_part(carried);
  }
  current_row_->set_content(column);
  current_column_ = column;
  current_message_widget_ = carried;
  if (was_waiting) show_waiting();
  return column;
}

void ChatBubbles::show_waiting() {
  if (!current_column_ || waiting_label_) return;
  QLabel* label = make_thinking_label(fonts_);
  // Not the turn's thinking label: the column keeps it only until its next part.
  label->setObjectName(QStringLiteral("waitingLabel"));
  current_column_->add_part(label);
  waiting_label_ = label;
}

void ChatBubbles::end_waiting() {
  if (current_column_ && waiting_label_) current_column_->remove_part(waiting_label_);
  waiting_label_ = nullptr;
}

void ChatBubbles::end_text_part() {
  TextBubble* bubble = current_text_bubble();
  if (bubble == nullptr) return;
  const std::string text(unicode_strip(bubble->text()));
  if (!text.empty()) {
    render_markdown(*bubble, text);
    bubble->set_height_lines(bubble_height_lines(count_text_lines(text)));
  }
  current_message_widget_ = nullptr;
}

void ChatBubbles::stop_running_parts() {
  if (!current_column_) return;
  end_waiting();
  if (ThinkingBlock* block = current_column_->thinking_block()) block->conclude();
  for (QWidget* part : current_column_->parts()) {
    if (auto* step = qobject_cast<ToolStepView*>(part)) step->interrupt();
  }
}

ToolStepView* ChatBubbles::running_step(const std::string& call_id) const {
  if (!current_column_) return nullptr;
  for (QWidget* part : current_column_->parts()) {
    auto* step = qobject_cast<ToolStepView*>(part);
    if (step != nullptr && step->state() == ToolStepView::State::running && step->call_id() == call_id)
      return step;
  }
  return nullptr;
}

void ChatBubbles::follow(QWidget* changed) {
  chat_area_.follow_new_content(changed);
}

void ChatBubbles::stream_into_current(const std::string& pieces) {
  if (current_column_) {
    end_waiting();
    if (ThinkingBlock* block = current_column_->thinking_block()) block->conclude();
    TextBubble* part = current_text_bubble();
    if (part == nullptr) {
      part = new TextBubble(BubbleRole::agent, tag_formats_);
      current_column_->add_part(part);
      current_message_widget_ = part;
    }
    part->append_plain(pieces);
    part->set_height_lines(bubble_height_lines(part->text_lines()));
    part->scroll_to_end();
    follow(part);
    return;
  }
  if (current_thinking_label() != nullptr) update_thinking_to_message("");
  TextBubble* bubble = current_text_bubble();
  if (bubble == nullptr) return;
  bubble->append_plain(pieces);
  bubble->set_height_lines(bubble_height_lines(bubble->text_lines()));
  bubble->scroll_to_end();
  chat_area_.follow_new_content(bubble);
}

void ChatBubbles::stream_reasoning(const std::string& pieces, Clock::time_point first,
                                   Clock::time_point last) {
  TurnColumn* column = turn_column();
  if (column == nullptr) return;
  end_waiting();
  ThinkingBlock* block = column->ensure_thinking_block(fonts_);
  block->append(pieces, first, last);
  follow(block);
}

void ChatBubbles::start_tool_step(const ToolStep& step) {
  TurnColumn* column = turn_column();
  if (column == nullptr) return;
  end_waiting();
  if (ThinkingBlock* block = column->thinking_block()) block->conclude();
  end_text_part();
  ToolStepView* view = make_step(step.call_id, step.tool_name, step.plugin_name, step.arguments);
  column->add_part(view);
  follow(view);
}

void ChatBubbles::finish_tool_step(const ToolStepResult& result) {
  ToolStepView* step = running_step(result.call_id);
  if (step == nullptr) return;
  step->finish(result.succeeded, result.result, folded_tool_result(result.result), result.duration);
  // The model is asked again with what came back.
  show_waiting();
  follow(step);
}

void ChatBubbles::add_notice(const std::string& text) {
  add_line_under_answer(QString::fromStdString(text));
}

void ChatBubbles::add_line_under_answer(const QString& text) {
  TurnColumn* column = turn_column();
  if (column == nullptr) return;
  QLabel* line = make_quiet_line(fonts_, text);
  column->add_line_below(line);
  follow(line);
}

void ChatBubbles::add_usage_line(const std::string& text) {
  if (!current_row_) return;
  QLabel* line = make_usage_line(fonts_, QString::fromStdString(text));
  current_row_->set_footer(line);
  follow(line);
}

void ChatBubbles::finish_current(const std::optional<std::string>& reply) {
  if (current_column_) {
    stop_running_parts();
    if (current_text_bubble() != nullptr) {
      end_text_part();
    } else if (reply && !reply->empty()) {
      // Nothing of the answer was streamed: the reply as it came.
      current_column_->add_part(make_text_part(*reply));
    }
    return;
  }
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
  if (current_column_) {
    stop_running_parts();
    if (current_text_bubble() != nullptr) {
      append_chat(kAgentRole, apology);
    } else {
      current_column_->add_part(make_text_part(apology));
    }
    return;
  }
  if (current_thinking_label() != nullptr) {
    update_thinking_to_message(apology);
  } else {
    // The partial answer stays as it streamed; the apology gets a row of its own below it.
    append_chat(kAgentRole, apology);
  }
}

void ChatBubbles::mark_current_interrupted() {
  if (current_column_) {
    stop_running_parts();
    if (TextBubble* bubble = current_text_bubble()) {
      bubble->append_plain(kInterruptedSuffix);
      bubble->set_height_lines(bubble_height_lines(bubble->text_lines(), kMaxBubbleLinesAfterAbort));
      bubble->scroll_to_end();
    } else {
      current_column_->add_part(make_text_part(kInterruptedText));
    }
    return;
  }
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
  // The question is about the call whose step ran last.
  ToolStepView* step = nullptr;
  if (current_column_) {
    for (QWidget* part : current_column_->parts()) {
      auto* candidate = qobject_cast<ToolStepView*>(part);
      if (candidate != nullptr && candidate->state() == ToolStepView::State::running &&
          candidate->tool_name() == request.tool_name)
        step = candidate;
    }
  }
  if (step != nullptr) {
    step->hold_card(card);
    QPointer<ToolStepView> held(step);
    QObject::connect(card, &ApprovalCard::decided, step, [held](ApprovalDecision decision) {
      if (held) held->card_answered(approval_decision_text(decision));
    });
    follow(card);
    card->setFocus();
    return card;
  }
  // The card takes the place of a thinking label that nothing was written into yet.
  QLabel* thinking = current_thinking_label();
  MessageRow* row = thinking != nullptr && current_row_
                        ? current_row_.data()
                        : chat_area_.add_row(BubbleRole::agent, fonts_, now_as_hours_minutes());
  row->set_content(card);
  // What the turn writes after the answer goes below the card, where the user is looking.
  add_thinking_row(-1);
  card->setFocus();
  return card;
}

void ChatBubbles::fill_past_column(TurnColumn& column, const PastBubble& past) const {
  if (!past.reasoning.empty())
    column.ensure_thinking_block(fonts_)->show_past(past.reasoning, past.reasoning_time);
  for (const PastPart& part : past.parts) {
    if (part.kind == PastPart::Kind::text) {
      column.add_part(make_text_part(part.text));
      continue;
    }
    const PastStep& step = part.step;
    ToolStepView* view = make_step(step.call_id, step.tool_name, step.plugin_name, step.arguments);
    if (step.result) {
      view->finish(result_succeeded(*step.result), *step.result, folded_tool_result(*step.result),
                   std::nullopt);
    } else {
      view->interrupt();
    }
    column.add_part(view);
  }
  for (const std::string& notice : past.notices)
    column.add_line_below(make_quiet_line(fonts_, QString::fromStdString(notice)));
}

void ChatBubbles::fill_past_row(MessageRow& row, const PastBubble& past) {
  if (!past.usage.empty()) row.set_footer(make_usage_line(fonts_, QString::fromStdString(past.usage)));
  row.set_place(past.place);
  attach_branch_bar(row);
  if (!past.single_text()) {
    auto* column = new TurnColumn;
    fill_past_column(*column, past);
    row.set_content(column);
    return;
  }
  const std::string& text = past.parts.front().text;
  if (past.role == BubbleRole::agent) {
    row.set_content(make_text_part(text));
    return;
  }
  fill_user_row(row, text, past.attachments);
}

void ChatBubbles::insert_past(std::size_t index, const std::vector<PastBubble>& bubbles) {
  for (const PastBubble& past : bubbles) {
    if (past.summary_of) {
      summary_row(index++, past.time_text, *past.summary_of,
                  past.parts.empty() ? "" : past.parts.front().text);
      continue;
    }
    MessageRow* row = chat_area_.insert_unshown_row(index++, past.role, fonts_, past.time_text);
    fill_past_row(*row, past);
    row->show();
  }
}

void ChatBubbles::append_compacting() {
  add_thinking_row(-1);
  if (QLabel* label = current_thinking_label()) label->setText(QString::fromUtf8(kCompactingText));
}

MessageRow* ChatBubbles::summary_row(std::size_t index, const QString& time_text, std::size_t messages,
                                     const std::string& summary) {
  MessageRow* row = chat_area_.insert_row(index, BubbleRole::agent, fonts_, time_text);
  row->setObjectName(QStringLiteral("summaryRow"));
  row->avatar()->hide();
  row->set_content(new SummaryCard(fonts_, summary_heading(messages), summary));
  return row;
}

void ChatBubbles::show_summary(std::size_t messages, const std::string& summary) {
  if (current_row_ && current_thinking_label() != nullptr) {
    current_row_->setObjectName(QStringLiteral("summaryRow"));
    current_row_->avatar()->hide();
    auto* card = new SummaryCard(fonts_, summary_heading(messages), summary);
    current_row_->set_content(card);
    current_message_widget_ = card;
    chat_area_.follow_new_content(card);
    return;
  }
  MessageRow* row = summary_row(chat_area_.rows().size(), now_as_hours_minutes(), messages, summary);
  chat_area_.follow_new_content(row);
}

void ChatBubbles::add_divider() {
  MessageRow* row = chat_area_.add_row(BubbleRole::agent, fonts_, QString::fromUtf8(kNewConversationText));
  row->setObjectName(QStringLiteral("conversationDivider"));
  // The line stands alone across the chat: nobody says it.
  row->avatar()->hide();
  chat_area_.follow_new_content(row);
}

bool ChatBubbles::ends_with_divider() const {
  return !chat_area_.rows().empty() &&
         chat_area_.rows().back()->objectName() == QLatin1String("conversationDivider");
}

void ChatBubbles::clear() {
  forget_current();
  chat_area_.clear_rows();
}

void ChatBubbles::forget_current() {
  stop_running_parts();
  current_message_widget_ = nullptr;
  current_row_ = nullptr;
  current_column_ = nullptr;
  waiting_label_ = nullptr;
}

// Null when there is no current widget, when it has been destroyed (the `QPointer` clears itself),
// or when it is a thinking label.
TextBubble* ChatBubbles::current_text_bubble() const {
  return qobject_cast<TextBubble*>(current_message_widget_.data());
}

// The cast alone would accept any `QLabel`, so `is_thinking_label` decides first.
QLabel* ChatBubbles::current_thinking_label() const {
  QWidget* widget = current_message_widget_.data();
  return is_thinking_label(widget) ? qobject_cast<QLabel*>(widget) : nullptr;
}

}  // namespace quorvel::gui
