#include "core/wire/anthropic_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wire/reply_limits.h"

namespace quorvel {
namespace {

using Kind = AnthropicStreamEvent::Kind;

struct LineCase {
  const char* name;
  std::string line;
  Kind kind;
  std::string text;
};

TEST(AnthropicStreamDecoderTest, EachLineOfAStreamIsReadForWhatItSays) {
  const std::string deep =
      "data: " + std::string(kMaxReplyNesting + 1, '[') + std::string(kMaxReplyNesting + 1, ']');
  const LineCase cases[] = {
      {"text delta",
       R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"你好"}})",
       Kind::text, "你好"},
      {"members in another order, no space after the colon",
       R"(data:{"delta":{"text":"b\n\"c\"","type":"text_delta"},"type":"content_block_delta","index":0})",
       Kind::text, "b\n\"c\""},
      {"thinking delta",
       R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":"嗯"}})",
       Kind::thinking, "嗯"},
      {"an emoji cut into halves keeps the rest",
       R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\ud83d"}})",
       Kind::text, "a\xEF\xBF\xBD"},
      {"the event line", "event: content_block_delta", Kind::ignored, ""},
      {"a comment", ": keep-alive", Kind::ignored, ""},
      {"ping", R"(data: {"type": "ping"})", Kind::ignored, ""},
      {"not JSON", "data: {\"type\":\"content_block_delta\",", Kind::ignored, ""},
      {"an event type added later",
       R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"citations_delta"}})", Kind::ignored,
       ""},
      {"message_stop", R"(data: {"type":"message_stop"})", Kind::stop, ""},
      {"error event", R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       Kind::error, "Overloaded"},
      {"nested too deep", deep, Kind::error, too_deep_reason()},
  };
  for (const LineCase& c : cases) {
    AnthropicStreamDecoder decoder;
    const AnthropicStreamEvent event = decoder.line(c.line);
    EXPECT_EQ(event.kind, c.kind) << c.name;
    EXPECT_EQ(event.text, c.text) << c.name;
  }
}

TEST(AnthropicStreamDecoderTest, BlocksArePutTogetherByIndexWithSignatureAndToolInput) {
  AnthropicStreamDecoder decoder;
  for (
      const char* line : {
          R"(data: {"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1}}})",
          R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})",
          R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"先"}})",
          R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"想"}})",
          R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQB"}})",
          R"(data: {"type":"content_block_start","index":1,"content_block":{"type":"redacted_thinking","data":"xyz"}})",
          R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_1","name":"echo","input":{}}})",
          R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"te"}})",
          R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"xt\":\"中\"}"}})",
          R"(data: {"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"toolu_2","name":"number","input":{}}})",
          R"(data: {"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":30}})",
      })
    decoder.line(line);
  EXPECT_EQ(decoder.blocks(), Json::parse(R"([
    {"type":"thinking","thinking":"先想","signature":"EqQB"},
    {"type":"redacted_thinking","data":"xyz"},
    {"type":"tool_use","id":"toolu_1","name":"echo","input":{"text":"中"}},
    {"type":"tool_use","id":"toolu_2","name":"number","input":{}}])"));
  EXPECT_EQ(decoder.stop_reason(), "tool_use");
  EXPECT_EQ(decoder.usage(), Json::parse(R"({"input_tokens":10,"output_tokens":30})"));
}

TEST(AnthropicConversationTest, KeptThinkingLeadsItsMessageForeignIdsPairAndWhatSaysNothingIsLeftOut) {
  const Json thinking = Json::parse(R"({"type":"thinking","thinking":"想","signature":"s1"})");
  const Json messages = Json::parse(R"([
    {"role":"user","content":"一"},
    {"role":"assistant","content":""},
    {"role":"user","content":"二"},
    {"role":"assistant","content":"看看","reasoning_content":"想","thinking_blocks":[)" +
                                    thinking.dump() + R"(],
     "tool_calls":[{"id":"functions.f:0","type":"function","function":{"name":"f","arguments":"not json"}}]},
    {"role":"tool","tool_call_id":"functions.f:0","content":"结果"},
    {"role":"user","content":"三"}])");
  const AnthropicConversation converted = anthropic_conversation_from(messages);
  EXPECT_TRUE(converted.has_tool_blocks);
  EXPECT_EQ(converted.system, "");
  // The cut answer had no words, so the two questions around it go as one message.
  EXPECT_EQ(converted.messages, Json::parse(R"([
    {"role":"user","content":[{"type":"text","text":"一"},{"type":"text","text":"二"}]},
    {"role":"assistant","content":[)" + thinking.dump() +
                                            R"(,{"type":"text","text":"看看"},
      {"type":"tool_use","id":"functions_f_0","name":"f","input":{}}]},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"functions_f_0","content":"结果"},{"type":"text","text":"三"}]}])"));
}

TEST(StopReasonTest, ReadAsTheFinishReasonsTheEngineKnows) {
  const std::pair<const char*, const char*> cases[] = {
      {"end_turn", "stop"},          {"stop_sequence", "stop"},
      {"max_tokens", "length"},      {"tool_use", "tool_calls"},
      {"refusal", "content_filter"}, {"model_context_window_exceeded", "length"},
      {"pause_turn", "pause_turn"},
  };
  for (const auto& [stop, finish] : cases) EXPECT_EQ(finish_reason_from_stop_reason(stop), finish) << stop;
}

}  // namespace
}  // namespace quorvel
