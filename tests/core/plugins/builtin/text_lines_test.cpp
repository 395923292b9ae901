#include "core/plugins/builtin/text_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/plugins/builtin/text_encoding.h"
#include "core/plugins/builtin/wide_text.h"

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
      {"a\r\xff\nfix\r\xfe\nfix", "fix"},
  };
  for (const Case& c : cases) {
    const Hits expected = whole(c.text, c.needle);
    for (std::size_t piece = 1; piece <= 9; ++piece) {
      SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(piece));
      EXPECT_EQ(streamed(c.text, c.needle, piece), expected);
    }
  }
}

// The lines of a text, split by the rules themselves one character at a time, and its line ends.
struct SplitText {
  std::vector<std::string> lines;
  std::size_t ends = 0;
};

SplitText split_lines(std::string_view text) {
  SplitText split;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      line += text[i];
      continue;
    }
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    split.lines.push_back(std::move(line));
    line.clear();
    ++split.ends;
  }
  if (!line.empty()) split.lines.push_back(line);
  return split;
}

Hits split_hits(std::string_view text, const std::string& needle) {
  const SplitText split = split_lines(without_invalid_utf8(text));
  Hits hits;
  for (std::size_t i = 0; i < split.lines.size(); ++i) {
    if (split.lines[i].find(needle) != std::string::npos) hits.emplace_back(i + 1, split.lines[i]);
  }
  return hits;
}

// Texts of a seeded mix of pieces, long enough to cross the edges of the wide blocks (32 bytes)
// and their groups (128) at every place: needles across the edges, "\r" and "\n" of one line end
// in two blocks, characters of two and three bytes, and in some texts bytes that are no UTF-8.
std::vector<std::string> mixed_texts(bool with_invalid_bytes) {
  std::vector<std::string> pieces = {"a",  "b",  "ab",   "aab", "ba", "xyz ",
                                     "\n", "\r", "\r\n", "中",  "é",  "\t"};
  if (with_invalid_bytes) pieces.insert(pieces.end(), {"\xff", "\xe4\xb8", "\xed\xa0\x80"});
  std::mt19937 random(with_invalid_bytes ? 7 : 3);
  std::vector<std::string> texts;
  for (int n = 0; n < 300; ++n) {
    std::string text;
    const std::size_t size = 1 + random() % 400;
    while (text.size() < size) text += pieces[random() % pieces.size()];
    texts.push_back(text);
  }
  return texts;
}

TEST(ForEachMatchingLine, FindsTheLinesThatSplittingTheTextFinds) {
  const std::vector<std::string> needles = {"a",
                                            "b",
                                            "ab",
                                            "aab",
                                            "ba",
                                            "中",
                                            "z a",
                                            "aaaa",
                                            "é\t",
                                            "中中中中",
                                            std::string(40, 'a'),
                                            "b" + std::string(70, 'a')};
  for (const std::string& text : mixed_texts(false)) {
    const SplitText split = split_lines(text);
    for (const std::string& needle : needles) {
      SCOPED_TRACE(testing::PrintToString(text) + " / " + needle);
      const Hits expected = split_hits(text, needle);
      for (const auto search : {&for_each_matching_line, &for_each_matching_line_portable}) {
        Hits hits;
        const std::size_t ends = search(text, needle, [&](std::size_t number, std::string_view line) {
          hits.emplace_back(number, line);
        });
        EXPECT_EQ(hits, expected);
        EXPECT_EQ(ends, split.ends);
      }
      if (wide::available()) {
        const wide::Survey survey = wide::survey(text, needle);
        EXPECT_TRUE(survey.valid);
        EXPECT_EQ(survey.line_ends, split.ends);
        if (!expected.empty()) {
          EXPECT_TRUE(survey.may_hold);
        }
      }
    }
  }
}

TEST(MatchingLineStream, FindsTheLinesThatSplittingTheCleanedTextFinds) {
  for (const bool with_invalid_bytes : {false, true}) {
    for (const std::string& text : mixed_texts(with_invalid_bytes)) {
      for (const std::string needle : {"a", "ab", "中", "ba\ta"}) {
        const Hits expected = split_hits(text, needle);
        for (const std::size_t piece : {std::size_t{5}, std::size_t{33}, std::size_t{4096}}) {
          SCOPED_TRACE(testing::PrintToString(text) + " / " + needle + " / " + std::to_string(piece));
          EXPECT_EQ(streamed(text, needle, piece), expected);
        }
      }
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
