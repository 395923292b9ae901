#include "core/history/conversation_recorder.h"

#include <algorithm>
#include <set>

namespace quorvel::history {

namespace {

bool is_role(const Json& message, const char* role) {
  return message.is_object() && message.contains("role") && message["role"] == role;
}

std::set<std::string> call_ids(const Json& message) {
  std::set<std::string> ids;
  if (!message.is_object() || !message.contains("tool_calls") || !message["tool_calls"].is_array())
    return ids;
  for (const Json& call : message["tool_calls"]) {
    if (call.is_object() && call.contains("id")) ids.insert(call["id"].dump());
  }
  return ids;
}

}  // namespace

std::size_t resumable_length(const Json& messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (!is_role(messages[i], "assistant")) continue;
    std::set<std::string> unanswered = call_ids(messages[i]);
    for (std::size_t j = i + 1; j < messages.size() && is_role(messages[j], "tool"); ++j) {
      if (messages[j].contains("tool_call_id")) unanswered.erase(messages[j]["tool_call_id"].dump());
    }
    return unanswered.empty() ? messages.size() : i;
  }
  return messages.size();
}

ConversationRecorder::ConversationRecorder(std::shared_ptr<HistoryStore> store, std::string model,
                                           LogCallback log)
    : store_(std::move(store)), model_(std::move(model)), log_(std::move(log)) {}

Json ConversationRecorder::continue_conversation(ConversationId id) {
  std::vector<StoredMessage> none;
  return continue_conversation(id, 0, none);
}

Json ConversationRecorder::continue_conversation(ConversationId id, std::size_t count,
                                                 std::vector<StoredMessage>& last) {
  if (!store_->conversation(id)) throw HistoryError("没有编号为 " + std::to_string(id) + " 的会话");
  Json history = Json::array();
  std::vector<SummaryMark> summaries;
  std::vector<StoredMessage> stored = store_->all_messages(id);
  for (StoredMessage& message : stored) {
    if (const std::optional<std::size_t> covers = summary_covers(message.details))
      summaries.push_back({history.size(), *covers});
    history.push_back(std::move(message.message));
  }
  const std::size_t kept = resumable_length(history);
  if (kept < history.size()) {
    store_->truncate(id, static_cast<std::int64_t>(kept));
    history.erase(history.begin() + static_cast<std::ptrdiff_t>(kept), history.end());
    std::erase_if(summaries, [kept](const SummaryMark& mark) { return mark.position >= kept; });
  }
  last.clear();
  for (std::size_t i = history.size() - std::min(count, history.size()); i < history.size(); ++i) {
    last.push_back(std::move(stored[i]));
    last.back().message = history[i];
  }
  const std::lock_guard lock(mutex_);
  conversation_ = id;
  summaries_ = std::move(summaries);
  return history;
}

std::vector<SummaryMark> ConversationRecorder::summaries() const {
  const std::lock_guard lock(mutex_);
  return summaries_;
}

std::optional<ConversationId> ConversationRecorder::conversation() const {
  const std::lock_guard lock(mutex_);
  return conversation_;
}

void ConversationRecorder::message_written(std::size_t position, const Json& message) {
  if (!store_->available()) return;  // said once, when the store was opened
  const std::lock_guard lock(mutex_);
  try {
    if (!conversation_) conversation_ = store_->create_conversation(model_);
    store_->put_message(*conversation_, static_cast<std::int64_t>(position), message);
  } catch (const std::exception& error) {
    report_failure(error.what());
  }
}

void ConversationRecorder::message_details(std::size_t position, const Json& details) {
  if (!store_->available()) return;
  const std::lock_guard lock(mutex_);
  if (!conversation_) return;  // the message itself was not kept
  try {
    store_->put_message_details(*conversation_, static_cast<std::int64_t>(position), details);
  } catch (const std::exception& error) {
    report_failure(error.what());
  }
}

void ConversationRecorder::history_reset() {
  const std::lock_guard lock(mutex_);
  conversation_.reset();
  summaries_.clear();
}

void ConversationRecorder::history_cut(std::size_t length) {
  if (!store_->available()) return;
  const std::lock_guard lock(mutex_);
  if (!conversation_) return;
  try {
    store_->cut_branch(*conversation_, static_cast<std::int64_t>(length));
  } catch (const std::exception& error) {
    report_failure(error.what());
  }
}

void ConversationRecorder::report_failure(const std::string& what) {
  if (failure_reported_) return;
  failure_reported_ = true;
  if (log_) log_("⚠️ 会话未能保存到历史记录: " + what, level::kWarning);
}

}  // namespace quorvel::history
