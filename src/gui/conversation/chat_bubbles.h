#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/attachments.h"
#include "core/engine/turn_events.h"
#include "gui/chat_view/attachment_chip.h"
#include "gui/chat_view/text_bubble.h"
#include "gui/chat_view/turn_column.h"
#include "gui/conversation/approval_card.h"
#include "gui/conversation/past_messages.h"
#include "gui/theme.h"

class QLabel;
class QWidget;

namespace quorvel::gui {

class ChatArea;
class MessageRow;
class QtRootWindow;
class ToolStepView;

inline constexpr const char* kUserRole = "你";
inline constexpr const char* kAgentRole = "Agent";
inline constexpr const char* kInterruptedText = "[已中断]";

// The message bubbles of the chat area and what the running turn writes into. A turn's row holds the
// thinking label, then a text bubble; once the turn thinks, runs a tool or has something to say
// under its answer, a column of those parts in the order they happen (the same column a reopened
// turn shows). `current_message_widget` is the thinking label or the text bubble being written, or
// none. UI thread, except `append_chat` and `append_thinking`, which may be called from any thread:
// they post.
class ChatBubbles {
 public:
  using Clock = std::chrono::steady_clock;

  // What the rows' action lines do: take the row's turn again ("编辑" opens the user's bubble for
  // editing first), or show another version of it.
  struct RowActions {
    std::function<void(MessageRow& row)> regenerate;
    std::function<void(MessageRow& row, const std::string& new_text)> edited;
    std::function<void(MessageRow& row, int step)> switch_version;
  };

  ChatBubbles(ChatArea& chat_area, const Fonts& fonts, std::shared_ptr<QtRootWindow> root);

  void set_row_actions(RowActions actions) { actions_ = std::move(actions); }
  // Where the files of the messages lie (the workspace, asked when a chip is made) and what opens them.
  void set_file_access(std::function<std::filesystem::path()> workspace, FileOpener opener) {
    workspace_ = std::move(workspace);
    opener_ = std::move(opener);
  }

  // `position`: where the message lies in the engine's history; -1 when not known. A user's message
  // shows the files it was sent with under its bubble (in its place when it has no text).
  void append_chat(const std::string& role, const std::string& text, std::int64_t position = -1,
                   std::vector<Attachment> attachments = {});
  void append_thinking(std::int64_t position = -1);
  // The thinking label becomes an agent bubble showing `text` as Markdown; without a label, nothing.
  void update_thinking_to_message(const std::string& text);
  void render_markdown(TextBubble& text_widget, const std::string& content) const;

  // The steps of a turn on the current widget. A stream update shows the pieces raw and follows them.
  void stream_into_current(const std::string& pieces);
  // The model's thinking, pieces that arrived between `first` and `last`, into the turn's block.
  void stream_reasoning(const std::string& pieces, Clock::time_point first, Clock::time_point last);
  void start_tool_step(const ToolStep& step);
  void finish_tool_step(const ToolStepResult& result);
  // A quiet line under the turn's answer.
  void add_notice(const std::string& text);
  // Where every line under the running turn's answer goes (a notice's);
  // such lines stay below the answer however it grows.
  void add_line_under_answer(const QString& text);
  // What the turn used, in a line under its row.
  void add_usage_line(const std::string& text);
  // The streamed text, or `reply` when nothing was streamed, rendered as Markdown.
  void finish_current(const std::optional<std::string>& reply);
  void fail_current(const std::string& apology);
  void mark_current_interrupted();

  // A question about a tool call, standing in the call's step while it asks, or (for a call that has
  // no step) in place of the thinking label, else in a row of its own; it takes the focus.
  ApprovalCard* add_approval_card(const ApprovalRequest& request, ApprovalCard::AnswerHandler on_answer);
  // Rows of a stored conversation, put before the row at `index` (0: above every row).
  void insert_past(std::size_t index, const std::vector<PastBubble>& bubbles);
  // The row that waits for a summary of the earlier conversation: "📝 正在压缩对话..." where a turn
  // shows its thinking label, which the summary, an apology or the abort marker then replaces.
  void append_compacting();
  // The summary standing for the first `messages` messages, in the waiting row when there is one.
  void show_summary(std::size_t messages, const std::string& summary);
  // A line across the chat saying that what follows is a conversation of its own.
  void add_divider();
  // Whether the divider is the chat's last row: nothing was said since.
  bool ends_with_divider() const;
  // Removes every bubble.
  void clear();
  // Shows what each row's action line offers: "编辑" on the user's messages and "重新生成" under the
  // last answer while no turn runs, the versions where there are several.
  void refresh_actions(bool turn_running);
  // Opens the user's bubble of `row` for editing in place: Enter sends, Esc puts the text back.
  void edit_in_place(MessageRow& row);

  QWidget* current_message_widget() const { return current_message_widget_.data(); }
  // The running turn's column, when it has one.
  TurnColumn* current_column() const { return current_column_.data(); }
  // The turn has ended: whatever still shows it as running stops.
  void forget_current();

 private:
  void add_chat_row(const std::string& role, const std::string& text, std::int64_t position,
                    const std::vector<Attachment>& attachments);
  // Each picture goes to its chip once it is read, off the UI thread.
  void load_thumbnails(ThumbnailJobs jobs) const;
  // A user's row: its text bubble and the chips of its files, or the chips alone.
  void fill_user_row(MessageRow& row, const std::string& text, const std::vector<Attachment>& attachments);
  void add_thinking_row(std::int64_t position);
  void attach_branch_bar(MessageRow& row);
  // A row of its own, without an avatar: the summary is nobody's answer to anything.
  MessageRow* summary_row(std::size_t index, const QString& time_text, std::size_t messages,
                          const std::string& summary);
  TextBubble* current_text_bubble() const;
  QLabel* current_thinking_label() const;

  // The turn's column, made from what its row showed so far; none when no turn writes.
  TurnColumn* turn_column();
  // Parts of a column, made the same way for a live and a reopened turn.
  TextBubble* make_text_part(const std::string& markdown) const;
  ToolStepView* make_step(const std::string& call_id, const std::string& tool_name,
                          const std::string& plugin_name, const Json& arguments) const;
  void fill_past_column(TurnColumn& column, const PastBubble& past) const;
  void fill_past_row(MessageRow& row, const PastBubble& past);
  // The "思考中..." at the column's end while the model is asked again, and its removal.
  void show_waiting();
  void end_waiting();
  // The text part written into is complete: rendered, and no longer written into.
  void end_text_part();
  void stop_running_parts();
  ToolStepView* running_step(const std::string& call_id) const;
  void follow(QWidget* changed);

  ChatArea& chat_area_;
  const Fonts& fonts_;
  TagFormats tag_formats_;
  std::shared_ptr<QtRootWindow> root_;
  QPointer<QWidget> current_message_widget_;
  QPointer<MessageRow> current_row_;
  QPointer<TurnColumn> current_column_;
  QPointer<QLabel> waiting_label_;
  // Whether the view showed the very end of the chat when it last moved; it then keeps showing it as
  // the rows or the view change size (a reopened conversation laid out again, a resized window).
  bool at_bottom_ = true;
  RowActions actions_;
  std::function<std::filesystem::path()> workspace_;
  FileOpener opener_ = system_file_opener();
  // The context of the scrollbar connections, which end with it.
  std::unique_ptr<QObject> scroll_watch_ = std::make_unique<QObject>();
};

}  // namespace quorvel::gui
