#include <gtest/gtest.h>

#include "core/wire/sse_reader.h"

namespace quorvel {
namespace {

// Chunks of unusual shape: each must read as a whole JSON document would, with the last of repeated
// members winning, only the first choice counting, and invalid UTF-8 repaired rather than refused.
TEST(ParseStreamLineTest, UnusualChunksReadAsTheWholeDocumentSays) {
  using Kind = StreamEvent::Kind;
  struct Case {
    std::string line;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {R"(data: {"choices":[{"delta":{"content":"a\"b\\n\u00e9\ud83d\ude00"}}]})", Kind::kPiece, "a\"b\\né😀"},
      {R"(data: {"\u0063hoices":[{"delta":{"content":"escaped key"}}]})", Kind::kPiece, "escaped key"},
      {R"(data: {"choices":[{"delta":{"content":"a","content":"b"}}]})", Kind::kPiece, "b"},
      {R"(data: {"choices":[{"delta":{"content":"a"},"delta":{}}]})", Kind::kIgnored, ""},
      {R"(data: {"choices":[{"delta":{"content":"a"}}],"choices":[]})", Kind::kIgnored, ""},
      {R"(data: {"error":null,"choices":[{"delta":{"content":"x"}}]})", Kind::kPiece, "x"},
      {R"(data: {"choices":[{"delta":{"content":"x"}}],"error":{"message":"late"}})", Kind::kError, "late"},
      {R"(data: {"choices":[{"delta":{}},{"delta":{"content":"second"}}]})", Kind::kIgnored, ""},
      {R"(data: {"choices":[[{"delta":{"content":"x"}}]]})", Kind::kIgnored, ""},
      {R"(data: {"choices":{"delta":{"content":"x"}}})", Kind::kIgnored, ""},
      {R"(data: {"choices":[{"delta":[{"content":"x"}]}]})", Kind::kIgnored, ""},
      {R"(data: {"choices":[{"delta":{"content":{"text":"x"}}}]})", Kind::kIgnored, ""},
      {R"(data: {"choices":[{"delta":{"tool_calls":[{"content":"x"}]}}]})", Kind::kIgnored, ""},
      {R"(data: {"content":"x","delta":{"content":"y"}})", Kind::kIgnored, ""},
      {R"(data: [{"choices":[{"delta":{"content":"x"}}]}])", Kind::kIgnored, ""},
      {R"(data: {"choices":[{"delta":{"content":"x"}}]} trailing)", Kind::kIgnored, ""},
      {R"(data: {"choices":[{"delta":{"content":"x"}}])", Kind::kIgnored, ""},
      {"data: ", Kind::kIgnored, ""},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF"
       "b\"}}]}",
       Kind::kPiece,
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const StreamEvent event = parse_stream_line(c.line);
    EXPECT_EQ(event.kind, c.kind);
    EXPECT_EQ(event.text, c.text);
  }
}

}  // namespace
}  // namespace quorvel
