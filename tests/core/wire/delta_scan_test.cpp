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

}  // namespace
}  // namespace quorvel
