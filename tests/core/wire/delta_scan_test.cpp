#include "core/wire/delta_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel {
namespace {

// What the one-pass scanner settles itself, and what it leaves to the JSON library: everything it
// cannot read exactly as the library would.
TEST(ScanCommonChunkTest, SettlesTheCommonChunkAndLeavesTheRest) {
  struct Case {
    std::string payload;
    bool settled;
    std::optional<std::string> content;
    std::optional<std::string> reasoning;
    std::string finish_reason;
  };
  const Case cases[] = {
      {R"({"id":"x","created":17,"choices":[{"index":0,"delta":{"content":"你好\n"},"finish_reason":null}]})",
       true, "你好\n", std::nullopt, ""},
      {R"( { "choices" : [ { "delta" : { "role" : "assistant" , "content" : "a\"\\\/\b\f\r\t" } } ] } )",
       true, "a\"\\/\b\f\r\t", std::nullopt, ""},
      {R"({"choices":[{"delta":{"content":"\u00e9\ud83d\ude00\u0000"}}]})", true, std::string("é😀\0", 7),
       std::nullopt, ""},
      {R"({"choices":[{"delta":{"reasoning_content":"想","reasoning":"other"}}]})", true, std::nullopt, "想",
       ""},
      {R"({"choices":[{"delta":{"content":null,"reasoning":"r"},"finish_reason":"stop"},{"x":[1,2.5,-0]}]})",
       true, std::nullopt, "r", "stop"},
      {R"({"choices":[],"usage":null,"x":{"y":[true,false,null,"s"]}})", true, std::nullopt, std::nullopt,
       ""},
      // Left to the JSON library.
      {R"({"choices":[{"delta":{"content":"\ud83d"}}]})", false, {}, {}, ""},
      {R"({"choices":[{"delta":{"content":"\ude00"}}]})", false, {}, {}, ""},
      {R"({"error":null,"choices":[{"delta":{"content":"x"}}]})", false, {}, {}, ""},
      {R"({"choices":[],"usage":{"total_tokens":3}})", false, {}, {}, ""},
      {R"({"choices":[{"delta":{"tool_calls":[]}}]})", false, {}, {}, ""},
      {R"({"\u0063hoices":[{"delta":{"content":"x"}}]})", false, {}, {}, ""},
      {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", false, {}, {}, ""},
      {R"({"choices":[{"delta":{"content":"x"}}],"n":1e400})", false, {}, {}, ""},
      {"{\"choices\":[{\"delta\":{\"content\":\"\xC0\xAF\"}}]}", false, {}, {}, ""},
      {"{\"choices\":[{\"delta\":{\"content\":\"\xED\xA0\x80\"}}]}", false, {}, {}, ""},
      {"{\"choices\":[{\"delta\":{\"content\":\"tab\there\"}}]}", false, {}, {}, ""},
      {R"({"choices":[{"delta":{"content":"x"}}]} x)", false, {}, {}, ""},
      {R"({"choices":[{"delta":{"content":"x"}},]})", false, {}, {}, ""},
      {R"({"choices":[{"delta":{"content":"x"}}],"n":01})", false, {}, {}, ""},
      {R"({"a":)" + std::string(40, '[') + std::string(40, ']') + "}", false, {}, {}, ""},
      {R"(["choices"])", false, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const std::optional<StreamChunk> chunk = scan_common_chunk(c.payload);
    ASSERT_EQ(chunk.has_value(), c.settled);
    if (!chunk) continue;
    EXPECT_EQ(chunk->content, c.content);
    EXPECT_EQ(chunk->reasoning, c.reasoning);
    EXPECT_EQ(chunk->finish_reason, c.finish_reason);
    const bool data = c.content || c.reasoning || !c.finish_reason.empty();
    EXPECT_EQ(chunk->kind, data ? StreamChunk::Kind::kData : StreamChunk::Kind::kIgnored);
  }
}

// A stream's scanner reads only the piece of a payload framed as the one before: whatever the bytes
// after the remembered frame hold, it answers as a scan of the payload alone does.
TEST(ChunkScannerTest, AnswersAsTheScanOfEachPayloadAlone) {
  const std::string head = R"({"id":"c1","created":17,"choices":[{"index":0,"delta":{"content":")";
  const std::string tail = R"("},"finish_reason":null}]})";
  const std::string thinking_head = R"({"id":"c1","choices":[{"index":0,"delta":{"reasoning_content":")";
  const std::string payloads[] = {
      head + "你好" + tail,
      head + R"(世界😀\n)" + tail,  // the frame's piece only: read in place
      head + R"(\u00e9t\u00e9 \"q\")" + tail,
      head + tail,                                             // an empty piece
      head + "x" + R"("},"finish_reason":"stop"}]})",          // the same head, another tail
      head + "y" + tail,                                       // back to the first frame
      head + R"(\ud83d)" + tail,                               // a lone surrogate: the library's
      head + "tab\there" + tail,                               // a control character: not JSON
      head + R"(a\"},\"finish_reason\":\"stop)" + tail,        // a tail spelled inside the piece
      head + R"(a"},"finish_reason":null}]})" + R"(,"x":1})",  // more after the frame's tail
      head + R"(a","content":"b"},"finish_reason":null}]})",   // the piece's member twice
      head + "unclosed",
      head + "z" + tail + " ",
      thinking_head + "想" + tail,
      thinking_head + "一想" + tail,
      head + "終" + tail,
      // Bytes no well-formed UTF-8 holds, in the frame's place: overlong, a surrogate, past U+10FFFF,
      // cut short, a lone continuation byte; then long plain and long Chinese pieces.
      head + "\xC0\xAF" + tail,
      head + "ab\xED\xA0\x80" + tail,
      head + "\xF4\x90\x80\x80" + tail,
      head + "\xE4\xBD" + tail,
      head + "\x80" + tail,
      head + "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF" + tail,
      head + "a long plain piece of text, longer than a word" + tail,
      head + "一段比八个字节长得多的中文文本" + tail,
  };

  ChunkScanner scanner;
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    const std::optional<StreamChunk> alone = scan_common_chunk(payload);
    StreamChunk chunk;
    ASSERT_EQ(scanner.scan(payload, chunk), alone.has_value());
    if (!alone) {
      EXPECT_EQ(chunk.kind, StreamChunk::Kind::kIgnored) << "a payload left unsettled leaves the chunk";
      continue;
    }
    EXPECT_EQ(chunk.kind, alone->kind);
    EXPECT_EQ(chunk.content, alone->content);
    EXPECT_EQ(chunk.reasoning, alone->reasoning);
    EXPECT_EQ(chunk.reasoning_member, alone->reasoning_member);
    EXPECT_EQ(chunk.finish_reason, alone->finish_reason);
  }
}

// The Messages API's delta event: settled alone only when the JSON library's reading would give the
// same index, kind and piece; everything else goes to that reading.
TEST(ScanMessagesPieceTest, SettlesTheDeltaEventAndLeavesTheRest) {
  struct Case {
    std::string payload;
    bool settled;
    long long index;
    bool thinking;
    std::string text;
  };
  const Case cases[] = {
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"你好"}})", true, 0,
       false, "你好"},
      {R"( {"delta" : {"text":"a\"\u00e9\ud83d\ude00","type":"text_delta"}, "index":12,"type":"content_block_delta"} )",
       true, 12, false, "a\"é😀"},
      {R"({"type":"content_block_delta","index":-3,"delta":{"type":"thinking_delta","thinking":"想"}})", true,
       -3, true, "想"},
      {R"({"type":"content_\u0062lock_delta","index":1,"delta":{"type":"text_delta","text":"x"}})", true, 1,
       false, "x"},
      // Left to the JSON library.
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s"}})",
       false, 0, false, ""},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","text":"x"}})", false, 0,
       false, ""},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a","text":"b"}})",
       false, 0, false, ""},
      {R"({"type":"content_block_delta","index":0,"index":1,"delta":{"type":"text_delta","text":"a"}})",
       false, 0, false, ""},
      {R"({"type":"content_block_delta","index":1.0,"delta":{"type":"text_delta","text":"a"}})", false, 0,
       false, ""},
      {R"({"type":"content_block_delta","index":99999999999999999999,"delta":{"type":"text_delta","text":"a"}})",
       false, 0, false, ""},
      {R"({"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"a"}})", false, 0,
       false, ""},
      {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"a"}})", false, 0, false, ""},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\ud83d"}})", false, 0,
       false, ""},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"},"x":1})", false, 0,
       false, ""},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}} x)", false, 0,
       false, ""},
      {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", false, 0, false, ""},
      {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"\xC3\"}}",
       false, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const std::optional<MessagesPiece> piece = scan_messages_piece(c.payload);
    ASSERT_EQ(piece.has_value(), c.settled);
    if (!piece) continue;
    EXPECT_EQ(piece->index, c.index);
    EXPECT_EQ(piece->thinking, c.thinking);
    EXPECT_EQ(piece->text, c.text);
  }
}

TEST(MessagesPieceScannerTest, AnswersAsTheScanOfEachPayloadAlone) {
  const std::string head = R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")";
  const std::string tail = R"("}})";
  const std::string payloads[] = {
      head + "你好" + tail,
      head + R"(\n\"x\")" + tail,
      head + tail,
      head + R"(a"},"index":1})",  // the frame's head, then a second index
      head + R"(\ud83d)" + tail,
      head + "a\x01" + tail,
      head + "b" + tail,
      R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":"想"}})",
      R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","thinking":"再想"}})",
      head + "c" + tail,
  };
  MessagesPieceScanner scanner;
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    const std::optional<MessagesPiece> alone = scan_messages_piece(payload);
    const std::optional<MessagesPiece> in_stream = scanner.scan(payload);
    ASSERT_EQ(in_stream.has_value(), alone.has_value());
    if (!alone) continue;
    EXPECT_EQ(in_stream->index, alone->index);
    EXPECT_EQ(in_stream->thinking, alone->thinking);
    EXPECT_EQ(in_stream->text, alone->text);
  }
}

}  // namespace
}  // namespace quorvel
