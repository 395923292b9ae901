#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/history_recorder.h"
#include "core/history/history_store.h"
#include "core/util/log.h"

namespace quorvel::history {

// Keeps one engine's conversation in the store, each message as it is written. A conversation is
// created with its first message, so an engine that never runs a turn leaves nothing behind. A failed
// write is logged once and never stops the turn.
class ConversationRecorder : public HistoryRecorder {
 public:
  ConversationRecorder(std::shared_ptr<HistoryStore> store, std::string model, LogCallback log = {});

  // Makes this recorder continue a stored conversation and returns the history the engine resumes
  // from. A tail the service would refuse (an assistant's tool calls left without their results when
  // the program ended) is cut off, in the store too. Throws HistoryError.
  Json continue_conversation(ConversationId id);
  // The same, also giving the last `count` stored messages of what it returns, as messages_before
  // would read them: what a window shows first, without reading the store again.
  Json continue_conversation(ConversationId id, std::size_t count, std::vector<StoredMessage>& last);
  // The conversation being recorded; nothing before the first message.
  std::optional<ConversationId> conversation() const;

  void message_written(std::size_t position, const Json& message) override;
  void message_details(std::size_t position, const Json& details) override;
  void history_reset() override;
  // The summaries among the messages `continue_conversation` returned.
  std::vector<SummaryMark> summaries() const override;
  void history_cut(std::size_t length) override;

 private:
  void report_failure(const std::string& what);

  std::shared_ptr<HistoryStore> store_;
  std::string model_;
  LogCallback log_;
  mutable std::mutex mutex_;
  std::optional<ConversationId> conversation_;
  std::vector<SummaryMark> summaries_;
  bool failure_reported_ = false;
};

// The longest start of `messages` the service accepts as a history to continue: it ends before an
// assistant message whose tool calls are not all answered by the tool messages after it.
std::size_t resumable_length(const Json& messages);

}  // namespace quorvel::history
