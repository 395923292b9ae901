#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/conversation_summary.h"
#include "core/util/json.h"

namespace quorvel {

// Told of every change to an engine's conversation, to keep it somewhere. Calls come from the thread
// that runs the turn, one at a time; they must not throw (a recorder that fails reports it its own
// way and the turn goes on).
class HistoryRecorder {
 public:
  virtual ~HistoryRecorder() = default;
  // The message at `position` of the engine's history was written: appended, or the last one replaced
  // by its streamed form.
  virtual void message_written(std::size_t position, const Json& message) = 0;
  // What the engine learnt about the message at `position` that is not sent back to the service
  // (its usage, how long the model thought, why it stopped), after `message_written` for it.
  virtual void message_details(std::size_t /*position*/, const Json& /*details*/) {}
  // The history was emptied: what follows belongs to a new conversation.
  virtual void history_reset() = 0;
  // Which messages of the conversation this recorder continues are summaries; none for a new one.
  virtual std::vector<SummaryMark> summaries() const { return {}; }
  // The history was taken back to its first `length` messages to take a turn again; what followed is
  // kept as a branch of its own, and the next message written starts another beside it.
  virtual void history_cut(std::size_t /*length*/) {}
};

using HistoryRecorderPtr = std::shared_ptr<HistoryRecorder>;
// Makes the recorder of one engine, given the engine's model, so engines that overlap (a turn finishing
// on the old one after the settings changed) keep to conversations of their own.
using HistoryRecorderFactory = std::function<HistoryRecorderPtr(const std::string& model_name)>;

}  // namespace quorvel
