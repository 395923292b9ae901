// The window's turns taken again: a user's message edited, the last answer regenerated, and the
// versions of a message switched. Every one starts from the branch the chat shows.
#include <exception>

#include "core/engine/earlier_calls.h"
#include "core/history/conversation_recorder.h"
#include "core/util/unicode_strip.h"
#include "gui/agent_gui.h"
#include "gui/chat_view/chat_area.h"
#include "gui/chat_view/message_row.h"
#include "gui/conversation/past_messages.h"

namespace quorvel::gui {

namespace {

constexpr std::size_t kShownBranchPage = 100;

constexpr const char* kRerunTitle = "重新运行这一轮";
constexpr const char* kRunAgainText = "重新执行";
constexpr const char* kAnswerOnlyText = "仅重新回答";
constexpr const char* kCancelText = "取消";

bool is_user_message(const Json& message) {
  return message.is_object() && message.value("role", "") == "user";
}

QString rerun_question(const std::vector<EarlierCall>& calls) {
  QString text = QStringLiteral("这一轮运行过会改动文件或执行操作的工具：\n\n");
  for (const EarlierCall& call : calls)
    text += QStringLiteral("· ") + QString::fromStdString(call_line(call)) + "\n";
  text += QStringLiteral(
      "\n「重新执行」会把它们再运行一次；「仅重新回答」把上次的结果交给模型，不再运行。"
      "只读取信息的工具会照常重新运行。");
  return text;
}

}  // namespace

std::optional<history::ConversationId> AgentGUI::recorded_conversation() const {
  // A turn may end on the engine the settings replaced while the new one is still loading: the new
  // one keeps no conversation yet.
  if (!engine()) return std::nullopt;
  const auto recorder =
      std::dynamic_pointer_cast<history::ConversationRecorder>(engine()->history_recorder());
  return recorder ? recorder->conversation() : std::nullopt;
}

void AgentGUI::take_again(MessageRow& row, const std::optional<std::string>& edited_text) {
  if (refuse_while_thinking()) return;
  const std::int64_t position = row.place().position;
  const Json& history = engine()->chat_history();
  // The edited message goes with the files the old one had.
  std::vector<Attachment> attachments;
  if (edited_text && position >= 0 && static_cast<std::size_t>(position) < history.size())
    attachments = attachments_of(history[static_cast<std::size_t>(position)]);
  // An edit emptied of text and without files sends nothing, and nothing is taken back for it.
  if (edited_text && unicode_strip(*edited_text).empty() && attachments.empty()) return;
  // An answer's row begins just after its user message.
  const std::int64_t user = edited_text ? position : position - 1;
  if (user < 0 || static_cast<std::size_t>(user) >= history.size() ||
      !is_user_message(history[static_cast<std::size_t>(user)])) {
    dialogs_->error(this, QString::fromUtf8(kRerunTitle),
                    QStringLiteral("这条消息已不在当前会话中，无法重新运行。"));
    return;
  }
  const auto user_position = static_cast<std::size_t>(user);
  std::vector<EarlierCall> earlier = changing_calls(history, user_position, engine()->tool_origins());
  bool reuse = false;
  if (!earlier.empty()) {
    const int choice =
        dialogs_->ask_choice(this, QString::fromUtf8(kRerunTitle), rerun_question(earlier),
                             {QString::fromUtf8(kRunAgainText), QString::fromUtf8(kAnswerOnlyText),
                              QString::fromUtf8(kCancelText)});
    if (choice != 0 && choice != 1) return;
    reuse = choice == 1;
  }
  engine()->rewind(edited_text ? user_position : user_position + 1);
  if (reuse) engine()->reuse_earlier_results(std::move(earlier));
  add_log(edited_text ? "✏️ 已编辑消息，从这里开始新的分支"
                      : "🔄 重新生成回答，之前的回答保留为另一个版本");
  show_current_branch();
  if (edited_text) {
    conversation_->send_text(*edited_text, std::move(attachments));
  } else {
    conversation_->answer_again();
  }
}

void AgentGUI::switch_version(MessageRow& row, int step) {
  if (refuse_while_thinking()) return;
  const std::optional<history::ConversationId> conversation = recorded_conversation();
  if (!conversation || !history_ || row.place().message_id == 0) return;
  try {
    const std::vector<history::MessageId> versions =
        history_->versions_of(*conversation, row.place().message_id);
    const int wanted = row.place().version - 1 + step;
    if (wanted < 0 || wanted >= static_cast<int>(versions.size())) return;
    history_->switch_to(*conversation, versions[static_cast<std::size_t>(wanted)]);
  } catch (const std::exception& error) {
    dialogs_->error(this, QStringLiteral("切换版本失败"), QString::fromUtf8(error.what()));
    return;
  }
  open_conversation(*conversation);
}

void AgentGUI::show_current_branch() {
  bubbles_->clear();
  std::vector<history::StoredMessage> page;
  const std::optional<history::ConversationId> conversation = recorded_conversation();
  if (conversation && history_ && history_->available()) {
    try {
      page = history_->messages_before(*conversation, INT64_MAX, kShownBranchPage);
      shown_past_ = ShownPast{*conversation, page.empty() ? 0 : page.front().position};
    } catch (const std::exception& error) {
      add_log(std::string("读取会话失败: ") + error.what(), level::kWarning);
      page.clear();
    }
  }
  if (page.empty() && engine()) {
    // Nothing stored to read it from: the engine's own history, as one version each.
    shown_past_.reset();
    const Json& history = engine()->chat_history();
    const std::size_t first = history.size() > kShownBranchPage ? history.size() - kShownBranchPage : 0;
    for (std::size_t i = first; i < history.size(); ++i) {
      history::StoredMessage stored;
      stored.position = static_cast<std::int64_t>(i);
      stored.message = history[i];
      page.push_back(std::move(stored));
    }
  }
  bubbles_->insert_past(0, shown_rows(page));
  bubbles_->refresh_actions(conversation_->is_thinking());
  chat_area_->keep_place(0);
}

void AgentGUI::turn_ended() {
  learn_row_places();
  bubbles_->refresh_actions(false);
}

void AgentGUI::learn_row_places() {
  const std::optional<history::ConversationId> conversation = recorded_conversation();
  if (!conversation || !history_ || !history_->available()) return;
  // The rows a turn added know their positions; the store says which version each message is. A
  // turn that ended before its answer keeps its rows as they are (the apology, the old versions
  // one switch away).
  for (MessageRow* row : chat_area_->rows()) {
    const RowPlace& place = row->place();
    if (place.position < 0 || place.message_id != 0) continue;
    try {
      const std::vector<history::StoredMessage> stored =
          history_->messages_before(*conversation, place.position + 1, 1);
      if (stored.empty() || stored.front().position != place.position) continue;
      row->set_place({place.position, stored.front().id, static_cast<int>(stored.front().sibling_number),
                      static_cast<int>(stored.front().sibling_count)});
    } catch (const std::exception& error) {
      add_log(std::string("读取消息版本失败: ") + error.what(), level::kWarning);
      return;
    }
  }
}

}  // namespace quorvel::gui
