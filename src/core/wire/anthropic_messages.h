#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/util/json.h"
#include "core/wire/conversation_messages.h"
#include "core/wire/delta_scan.h"

namespace quorvel {

// The version header every request of the Messages API carries.
inline constexpr const char* kAnthropicVersion = "2023-06-01";

// The conversation as the Messages API takes it: system messages joined into the top-level
// "system", tool calls as "tool_use" blocks, tool results as "tool_result" blocks of a user message
// (first in it, as the API wants), kept thinking blocks put back in front of their message's blocks,
// and messages of one role in a row joined, since the roles must alternate.
struct AnthropicConversation {
  std::string system;
  Json messages = Json::array();
  bool has_tool_blocks = false;
};
AnthropicConversation anthropic_conversation_from(const ConversationMessages& messages);

// Chat-completions tool definitions ({"type": "function", "function": {name, description,
// parameters}}) as the API's tools ({name, description, input_schema}).
Json anthropic_tools_from(const Json& definitions);

// An assistant message of the conversation from a reply's content blocks: the text blocks joined as
// its content, "tool_use" blocks as tool calls, thinking blocks kept whole in kThinkingBlocksMember
// and their text joined in "reasoning_content".
Json assistant_message_from_blocks(const Json& blocks);

// A stop_reason in the words the engine reads finish reasons in: "max_tokens" is "length", a
// refusal "content_filter", "tool_use" "tool_calls", an ended turn "stop"; others as they are.
std::string finish_reason_from_stop_reason(const std::string& stop_reason);

// The reason of an error object ({"type": "error", "error": {"type", "message"}}): its message,
// else its type, else the object's text.
std::string anthropic_error_reason(const Json& error_body);

// What one line of a Messages stream says that the reader acts on at once.
struct AnthropicStreamEvent {
  enum class Kind { ignored, text, thinking, stop, error };
  Kind kind = Kind::ignored;
  std::string text;  // the text or thinking piece, or the error's reason
};

// Reads a Messages stream line by line: the named events (message_start, content_block_start /
// delta / stop, message_delta, message_stop, ping, error) are told apart by their data's "type", so
// the "event:" lines need no reading. Blocks are put together by their index: thinking with its
// signature, tool input from its JSON pieces. The common text and thinking deltas are read without
// building a document.
class AnthropicStreamDecoder {
 public:
  AnthropicStreamDecoder() = default;
  // It points into its own blocks, so it stays where it was made.
  AnthropicStreamDecoder(const AnthropicStreamDecoder&) = delete;
  AnthropicStreamDecoder& operator=(const AnthropicStreamDecoder&) = delete;
  AnthropicStreamEvent line(std::string_view line);

  // The blocks of the message so far, in index order, as a whole reply would hold them.
  Json blocks() const;
  const std::string& stop_reason() const { return stop_reason_; }
  // message_start's usage with message_delta's laid over it; an empty object when none came.
  const Json& usage() const { return usage_; }

 private:
  struct Block {
    Json start;  // the content_block of content_block_start
    std::string text;
    std::string thinking;
    std::string signature;
    std::string input_json;
  };
  AnthropicStreamEvent whole_event(std::string_view payload);
  Block& block_at(long long index);

  MessagesPieceScanner pieces_;
  std::map<long long, Block> blocks_;
  Block* last_block_ = nullptr;  // in blocks_, at last_index_
  long long last_index_ = 0;
  std::string stop_reason_;
  Json usage_ = Json::object();
};

}  // namespace quorvel
