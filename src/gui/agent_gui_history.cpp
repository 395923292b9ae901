// The window's conversations: a new one, the history window, and a stored one opened and paged in.
#include <exception>

#include "core/history/conversation_recorder.h"
#include "gui/agent_gui.h"
#include "gui/chat_view/chat_area.h"
#include "gui/chat_view/context_meter.h"
#include "gui/conversation/past_messages.h"
#include "gui/windows/history_window.h"

namespace quorvel::gui {

namespace {

// Messages shown when a conversation opens, and read each time the chat reaches the top.
constexpr std::size_t kPastPageSize = 100;

constexpr const char* kBusyTitle = "提示";
constexpr const char* kBusyText = "正在回复中，请等回复结束（或中断后结束）再切换会话。";
constexpr const char* kLoadingText = "正在加载插件，请等加载完成再切换会话。";
constexpr const char* kCompactTitle = "压缩对话";
constexpr const char* kNothingToCompact =
    "没有可以压缩的内容：最后一轮对话之前还没有新的消息。\n对话再长一些后，可以把较早的部分压缩为摘要。";

}  // namespace

bool AgentGUI::refuse_while_thinking() {
  if (plugins_loading()) {
    dialogs_->information(this, QString::fromUtf8(kBusyTitle), QString::fromUtf8(kLoadingText));
    return true;
  }
  // An aborted turn may still be inside the engine until its tool returns; the history is its too.
  if (!conversation_->is_thinking() && conversation_->running_workers() == 0) return false;
  dialogs_->information(this, QString::fromUtf8(kBusyTitle), QString::fromUtf8(kBusyText));
  return true;
}

bool AgentGUI::_new_conversation() {
  if (refuse_while_thinking()) return false;
  engine()->reset_history();
  shown_past_.reset();
  bubbles_->clear();
  context_meter_->clear();
  _send_welcome();
  add_log("🆕 已开始新对话");
  return true;
}

bool AgentGUI::shows_conversation() const {
  // The history is the worker's while a turn runs; a turn means there is a conversation anyway.
  if (conversation_->is_thinking() || conversation_->running_workers() > 0) return true;
  if (bubbles_->ends_with_divider()) return false;
  return shown_past_.has_value() || (engine() && !engine()->chat_history().empty());
}

void AgentGUI::show_new_conversation() {
  bubbles_->add_divider();
  context_meter_->clear();
  add_log("🆕 已开始新对话");
  refresh_open_history();
}

void AgentGUI::refresh_open_history() {
  if (HistoryWindow* window = menu_windows_.history_window()) window->update_counts();
}

std::vector<PastBubble> AgentGUI::shown_rows(const std::vector<history::StoredMessage>& messages) const {
  const ToolOrigins origins = engine() ? engine()->tool_origins() : ToolOrigins{};
  return past_bubbles(messages, [&origins](const std::string& tool) { return origins.of(tool).plugin_name; });
}

void AgentGUI::_show_history() {
  menu_windows_.show_history();
}

bool AgentGUI::open_conversation(history::ConversationId id) {
  if (refuse_while_thinking()) return false;
  if (!history_ || !history_->available()) return false;
  try {
    auto recorder = std::make_shared<history::ConversationRecorder>(history_, engine()->model_name(),
                                                                    run_log_->callback());
    std::vector<history::StoredMessage> last_page;
    Json messages = recorder->continue_conversation(id, kPastPageSize, last_page);
    const auto end = static_cast<std::int64_t>(messages.size());
    engine()->resume(std::move(messages), std::move(recorder));
    bubbles_->clear();
    shown_past_ = ShownPast{id, last_page.empty() ? end : last_page.front().position};
    const std::vector<PastBubble> rows = shown_rows(last_page);
    bubbles_->insert_past(0, rows);
    bubbles_->refresh_actions(false);
    chat_area_->keep_place(0);
    context_meter_->clear();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      if (!row->usage_counts) continue;
      context_meter_->show_usage(*row->usage_counts);
      break;
    }
    add_log("📚 已打开会话 #" + std::to_string(id) + "，共 " + std::to_string(end) + " 条消息");
    return true;
  } catch (const std::exception& error) {
    dialogs_->error(this, QStringLiteral("打开会话失败"), QString::fromUtf8(error.what()));
    return false;
  }
}

void AgentGUI::_compact_conversation() {
  if (refuse_while_thinking()) return;
  if (engine()->compactable_messages() == 0) {
    dialogs_->information(this, QString::fromUtf8(kCompactTitle), QString::fromUtf8(kNothingToCompact));
    return;
  }
  conversation_->compact();
}

void AgentGUI::show_earlier_messages() {
  if (!shown_past_ || shown_past_->first_shown <= 0 || !history_) return;
  std::vector<history::StoredMessage> page;
  try {
    page = history_->messages_before(shown_past_->id, shown_past_->first_shown, kPastPageSize);
  } catch (const std::exception& error) {
    add_log(std::string("读取更早的消息失败: ") + error.what(), level::kWarning);
    shown_past_.reset();
    return;
  }
  if (page.empty()) {
    shown_past_->first_shown = 0;
    return;
  }
  shown_past_->first_shown = page.front().position;
  const int distance = chat_area_->distance_from_bottom();
  bubbles_->insert_past(0, shown_rows(page));
  bubbles_->refresh_actions(conversation_->is_thinking());
  chat_area_->keep_place(distance);
}

}  // namespace quorvel::gui
