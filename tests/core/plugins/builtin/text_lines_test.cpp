#include "core/plugins/builtin/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/plugins/builtin/text_encoding.h"

namespace quorvel {
namespace {

using Hits = std::vector<std::pair<std::size_t, std::string>>;

Hits whole(std::string_view text, const std::string& needle) {
  Hits hits;
  for_each_matching_line(without_invalid_utf8(text), needle,
                         [&](std::size_t number, std::string_view line) { hits.emplace_back(number, line); });
  return hits;
}

Hits streamed(std::string_view text, const std::string& needle, std::size_t piece) {
  Hits hits;
  MatchingLineStream stream(
      needle, [&](std::size_t number, std::string_view line) { hits.emplace_back(number, line); });
  for (std::size_t at = 0; at < text.size(); at += piece) stream.feed(text.substr(at, piece));
  stream.finish();
  return hits;
}

// Every way of cutting the text into reads gives what one search of the whole text gives: line
// ends split between reads, a needle across a cut, a character cut in two, bytes that are no UTF-8.
TEST(MatchingLineStream, FindsWhatTheWholeTextSearchFindsHoweverTheReadsAreCut) {
  struct Case {
    const char* text;
    std::string needle;
  };
  const Case cases[] = {
      {"one\r\ntwo fix\rthree\r\nfix four", "fix"},
      {"a\r\r\nb\n\nfix\r", "fix"},
      {"pre\xff"
       "fix\nno\n",
       "prefix"},
      {"你好，修复\n再见修复\r\n修", "修复"},
      {"abc\nabcabc\nab", "bcab"},
      {"\n\n\r\r\n", ""},
      {"last line without end fix", "fix"},
      {"x\xe4\xbd\n\xa0y\n", ""},
      {"fix\nfix", "fix\n"},
  };
  for (const Case& c : cases) {
    const Hits expected = whole(c.text, c.needle);
    for (std::size_t piece = 1; piece <= 9; ++piece) {
      SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(piece));
      EXPECT_EQ(streamed(c.text, c.needle, piece), expected);
    }
  }
}

TEST(MatchingLineStream, AnEndlessLineIsSearchedWholeAndShownByItsStart) {
  const std::size_t limit = MatchingLineStream::kMaxLineBytes;
  std::string text = "first\n" + std::string(limit - 1, 'a') + "é" + std::string(2 * limit, 'b') + "needle";
  text += "\r\nneedle after\n";
  const std::string shown_start = std::string(limit - 1, 'a') + MatchingLineStream::kLongLineNote;
  const Hits expected = {{2, shown_start}, {3, "needle after"}};
  for (const std::size_t piece : {std::size_t{4096}, std::size_t{1} << 20, std::size_t{3} << 20}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(streamed(text, "needle", piece), expected);
  }
  const Hits every_line = streamed(text, "", 65536);
  ASSERT_EQ(every_line.size(), 3U);
  EXPECT_EQ(every_line[1].first, 2U);
  EXPECT_EQ(every_line[1].second.size(), shown_start.size());
  EXPECT_TRUE(streamed(text, "absent", 65536).empty());
}

}  // namespace
}  // namespace quorvel
