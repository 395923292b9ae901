#include "core/wire/sse_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

std::vector<std::string> split(const std::vector<std::string>& reads) {
  std::vector<std::string> lines;
  SseLineSplitter splitter([&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  for (const std::string& bytes : reads) splitter.feed(bytes);
  splitter.finish();
  return lines;
}

TEST(SseLineSplitterTest, LineEndsOfEveryKindAndAcrossReads) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"lf", {"a\nb\n"}, {"a", "b"}},
      {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
      {"lone cr", {"a\rb\r"}, {"a", "b"}},
      {"blank lines kept", {"a\n\nb\n\n"}, {"a", "", "b", ""}},
      {"crlf split across reads", {"a\r", "\nb\n"}, {"a", "b"}},
      {"cr then cr is two line ends", {"a\r", "\rb"}, {"a", "", "b"}},
      {"line split across reads", {"da", "ta: x", "\n"}, {"data: x"}},
      {"utf-8 character split across reads", {"data: \xE4\xBD", "\xA0\n"}, {"data: \xE4\xBD\xA0"}},
      {"no final line end", {"a\nlast"}, {"a", "last"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.reads), c.lines);
  }
}

TEST(SseLineSplitterTest, StopsHandingOnLinesOnceAsked) {
  std::vector<std::string> lines;
  SseLineSplitter splitter([&](std::string_view line) {
    lines.emplace_back(line);
    return line != "stop";
  });
  EXPECT_FALSE(splitter.feed("a\nstop\nb\n"));
  EXPECT_FALSE(splitter.finish());
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "stop"}));
}

TEST(ParseStreamLineTest, ReadsWhatRealServersSend) {
  using Kind = StreamEvent::Kind;
  struct Case {
    const char* line;
    Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {R"(data: {"choices":[{"delta":{"content":"hi"}}]})", Kind::kPiece, "hi"},
      {R"(data: {"choices":[{"delta":{"content":""}}]})", Kind::kPiece, ""},
      {R"(data: {"choices":[{"delta":{"role":"assistant","content":null}}]})", Kind::kIgnored, ""},
      {R"(data: {"choices":[{"finish_reason":"stop","delta":{}}]})", Kind::kIgnored, ""},
      {R"(data: {"choices":[],"usage":{"total_tokens":3}})", Kind::kIgnored, ""},
      {"data: [DONE]", Kind::kDone, ""},
      {R"(data:{"choices":[{"delta":{"content":"no space"}}]})", Kind::kIgnored, ""},
      {": keep-alive comment", Kind::kIgnored, ""},
      {"event: message", Kind::kIgnored, ""},
      {"data: not json", Kind::kIgnored, ""},
      {R"(data: {"error":{"code":500,"message":"overloaded","type":"server_error"}})", Kind::kError,
       "overloaded"},
      {R"(data: {"error":"plain"})", Kind::kError, "plain"},
      // Half an emoji per chunk: the lone half is replaced, the rest of the piece kept.
      {R"(data: {"choices":[{"delta":{"content":"a\ud83d"}}]})", Kind::kPiece, "a\xEF\xBF\xBD"},
      {R"(data: {"choices":[{"delta":{"content":"\ude00b"}}]})", Kind::kPiece,
       "\xEF\xBF\xBD"
       "b"},
      {R"(data: {"choices":[{"delta":{"content":"\ud83d\ude00"}}]})", Kind::kPiece, "\xF0\x9F\x98\x80"},
      {R"(data: {"choices":[{"delta":{"content":"\\ud83d"}}]})", Kind::kPiece, "\\ud83d"},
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
