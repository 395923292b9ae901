#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/util/json.h"

namespace quorvel {

struct UsageCounts;

// One tool call of a turn, as the user follows it while it runs.
struct ToolStep {
  std::string call_id;
  std::string tool_name;
  // The plugin that offers the tool; empty when none does (the call then fails at once).
  std::string plugin_name;
  // The parsed arguments (an object), or the raw text the model sent when they did not parse.
  Json arguments;
};

struct ToolStepResult {
  std::string call_id;
  // False when the result is an error text ("❌ …"), the call was refused or never ran.
  bool succeeded = false;
  // The text the model is given, as the history keeps it.
  std::string result;
  std::chrono::milliseconds duration{0};
};

// Token counts of one model request as the service reported them; -1 where it reported nothing.
struct TokenUsage {
  std::int64_t prompt_tokens = -1;
  std::int64_t completion_tokens = -1;
  std::int64_t reasoning_tokens = -1;
  std::int64_t cache_hit_tokens = -1;
  std::int64_t cache_miss_tokens = -1;
  // The usage object as the service sent it.
  Json raw = Json::object();
};

// Something the user should be told about the turn, beside the answer itself.
struct TurnNotice {
  enum class Kind {
    model_replaced,     // a retired model name was answered by its successor
    answer_cut,         // the reply ended at the length limit or was filtered
    context_shortened,  // earlier parts of the conversation were not sent, so the request fits
    images_not_seen,    // images went to a model that cannot see them (or could not be read) as files only
    other,
  };
  Kind kind = Kind::other;
  // Chinese, shown as it is (a line under the bubble, a line on stderr).
  std::string text;
};

// What a running turn tells its front end, every call on the turn's worker thread, in the order
// things happen. Any member may be left empty. `answer_piece` set means the answer is streamed (the
// stream callback of the plain `process_message`).
struct TurnEvents {
  std::function<void(const std::string& piece)> answer_piece;
  // The model's thinking as it arrives (a whole reply's reasoning comes as one piece).
  std::function<void(const std::string& piece)> reasoning_piece;
  std::function<void(const ToolStep& step)> tool_started;
  std::function<void(const ToolStepResult& result)> tool_finished;
  std::function<void(const TurnNotice& notice)> notice;
  // After each model request that reported usage.
  std::function<void(const TokenUsage& usage)> usage;
  // After each model request: what the turn's requests used so far, estimated where the service
  // said nothing (UsageCounts, core/engine/turn_usage.h).
  std::function<void(const UsageCounts& turn)> turn_usage;
};

}  // namespace quorvel
