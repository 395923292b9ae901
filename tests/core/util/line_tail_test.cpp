#include "core/util/line_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(LineTail, KeepsTheLastLinesWithinItsBounds) {
  struct Case {
    std::string label;
    std::size_t max_lines;
    std::size_t max_bytes;
    std::vector<std::string> pieces;
    std::string text;
  };
  const Case cases[] = {
      {"lines split across pieces", 10, 100, {"fir", "st\nsec", "ond\r\n", "thi"}, "first\nsecond\nthi"},
      {"only the last lines", 2, 100, {"1\n2\n3\n4\n"}, "3\n4"},
      {"an unfinished line counts", 2, 100, {"1\n2\n3"}, "2\n3"},
      {"oldest lines go first past the bytes", 10, 8, {"aaaa\nbbbb\ncccc\n"}, "cccc"},
      {"a line longer than the bound is cut to its start", 10, 6, {"abcdefghij\n"}, "abcdef"},
      {"a cut never splits a character", 10, 4, {"中文\n"}, "中"},
      {"an endless unfinished line stays bounded", 10, 5, {"xxxx", "xxxx", "xxxx"}, "xxxxx"},
      {"invalid bytes become replacement characters", 10, 100, {"a\xff\n"}, "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LineTail tail(c.max_lines, c.max_bytes);
    for (const std::string& piece : c.pieces) tail.append(piece);
    EXPECT_EQ(tail.text(), c.text);
  }
}

TEST(LineTail, OwnRemarksTakeTheirPlaceAmongTheLines) {
  LineTail tail(3, 100);
  tail.append("one\ntwo\n");
  tail.add_line("（备注）");
  tail.append("three\n");
  EXPECT_EQ(tail.text(), "two\n（备注）\nthree");
}

}  // namespace
}  // namespace quorvel
