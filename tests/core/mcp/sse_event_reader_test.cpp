/*
 * Feeds raw bytes to SseEventReader in chosen pieces and checks the events it hands to its
 * callback. The table test covers the stream format through events_of; the other two drive a
 * reader directly, to look at the id and delay it keeps and at its size limit.
 */
#include "core/mcp/sse_event_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// Each string is one feed call, so a case decides where the reads split. Events come back as
// "type|data", and finish() marks the end of the stream, where a half-read event must not appear.
std::vector<std::string> events_of(const std::vector<std::string>& reads) {
  std::vector<std::string> events;
  SseEventReader reader(
      [&](SseEvent event) {
        events.push_back(event.type + "|" + event.data);
        return true;
      },
      1024);
  for (const std::string& bytes : reads) reader.feed(bytes);
  reader.finish();
  return events;
}

TEST(SseEventReaderTest, AssemblesEventsAsTheFormatSays) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> events;
  };
  // A bare "data" line counts as an empty value, which is why "a", "b" and "" join to "a\nb\n". In
  // the split case a read ends between \r and \n, and another inside the text: the pair must still
  // count as one line end.
  const Case cases[] = {
      {"one event", {"data: {}\n\n"}, {"message|{}"}},
      {"data lines joined by line feeds", {"data: a\ndata:b\ndata\n\n"}, {"message|a\nb\n"}},
      {"only one space is cut", {"data:  a\n\n"}, {"message| a"}},
      {"typed event", {"event: ping\ndata: x\n\nevent: message\ndata: y\n\n"}, {"ping|x", "message|y"}},
      {"type does not carry over", {"event: ping\ndata: x\n\ndata: y\n\n"}, {"ping|x", "message|y"}},
      {"comments and unknown fields skipped", {": hi\nfoo: bar\ndata: x\n\n"}, {"message|x"}},
      {"empty data is no event", {"id: 1\ndata: \n\nretry: 5\n\n"}, {}},
      {"crlf and split reads", {"da", "ta: 中", "\xE6\x96\x87\r", "\n\r\n"}, {"message|中文"}},
      {"byte order mark at the start",
       {"\xEF\xBB\xBF"
        "data: x\n\n"},
       {"message|x"}},
      {"an unfinished event is dropped", {"data: x\n\ndata: cut"}, {"message|x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(events_of(c.reads), c.events);
  }
}

TEST(SseEventReaderTest, KeepsTheLastIdAndTheAskedDelay) {
  SseEventReader reader([](SseEvent) { return true; }, 1024);
  // The second event has no data, yet its id still counts; "soon" is not a number and leaves the
  // delay at 250.
  reader.feed("id: first\nretry: 250\ndata: x\n\nid: second\nretry: soon\n\n");
  EXPECT_EQ(reader.last_event_id(), "second");
  ASSERT_TRUE(reader.retry().has_value());
  EXPECT_EQ(reader.retry()->count(), 250);
}

TEST(SseEventReaderTest, StopsAtAnEventLargerThanItsLimit) {
  std::vector<std::string> events;
  SseEventReader reader(
      [&](SseEvent event) {
        events.push_back(event.data);
        return true;
      },
      64);
  EXPECT_TRUE(reader.feed("data: small\n\n"));
  // A line that never ends is refused as well.
  for (int i = 0; i < 8 && !reader.too_large(); ++i) reader.feed("data: " + std::string(10, 'x'));
  // Each piece is 16 bytes without a line end, so eight of them come to 128 bytes, well past the
  // limit of 64.
  EXPECT_TRUE(reader.too_large());
  EXPECT_FALSE(reader.feed("\n\n"));
  // The event delivered before the limit was hit stays the only one: the blank line fed afterwards
  // completes nothing.
  EXPECT_EQ(events, std::vector<std::string>{"small"});
}

}  // namespace
}  // namespace quorvel
