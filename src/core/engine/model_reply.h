#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/engine/turn_events.h"
#include "core/util/json.h"

namespace quorvel {

// The member an assistant message keeps its thinking in when it came inline as <think>…</think>:
// the one most chat templates read back, which services without a reasoning parser ignore.
inline constexpr const char* kInlineReasoningMember = "reasoning_content";

// One model request's outcome, beside the assistant message that goes into the history.
struct ModelReply {
  Json message;
  // The thinking as one text (whatever member the service used), for showing it.
  std::string reasoning;
  std::string finish_reason;
  std::optional<TokenUsage> usage;
  // From the first to the last piece of thinking of a stream.
  std::optional<std::chrono::milliseconds> reasoning_time;
  // The retired model name refused and the one that answered instead, when that happened.
  std::optional<std::pair<std::string, std::string>> replaced_model;
};

// A usage object as the common services write it: DeepSeek's prompt_cache_hit/miss_tokens, OpenAI's
// prompt_tokens_details.cached_tokens and completion_tokens_details.reasoning_tokens.
TokenUsage token_usage_from(const Json& usage);

// The thinking of an assistant message: "reasoning_content", else "reasoning"; empty when none.
std::string reasoning_of(const Json& message);

// Separates a <think>…</think> block at the start of the content (leading white space allowed)
// from the answer, also when its tags arrive split over stream pieces. The answer's white space right
// after the block is dropped.
class ThinkTagSplitter {
 public:
  struct Split {
    std::string reasoning;
    std::string answer;
    // The piece went through untouched: no thinking block, nothing held back.
    bool passed_through = false;
  };

  Split feed(std::string_view piece);
  // The content ended: what was held back is given out.
  Split finish();
  bool found_block() const { return found_block_; }
  // Every later piece goes through untouched as the answer: feed would only copy it.
  bool passes_through() const { return state_ == State::plain; }

 private:
  enum class State { start, inside, after_block, plain };
  Split inside(std::string text);
  Split after_block(std::string_view text);

  State state_ = State::start;
  std::string held_;
  bool found_block_ = false;
};

// A whole content split the same way: {reasoning, answer}; no block gives {"", content}.
std::pair<std::string, std::string> split_inline_thinking(const std::string& content);

// Builds the assistant message of a stream from its deltas: thinking in the member the service used,
// tool calls put together by their index (arguments joined, id and name from their first delta),
// and every other member of the deltas kept (reasoning_details, a call's extra_content).
class ReplyAssembler {
 public:
  void add_reasoning(const std::string& member, const std::string& piece);
  void add_tool_call_deltas(const Json& deltas);
  void add_delta_members(const Json& members);

  // The message with this content; exactly "role" and "content" when nothing else came.
  Json message(std::string content) const;
  const std::string& reasoning() const { return reasoning_; }

 private:
  std::string reasoning_member_;
  std::string reasoning_;
  std::map<long long, Json> tool_calls_;
  long long last_call_index_ = -1;
  Json members_ = Json::object();
};

}  // namespace quorvel
