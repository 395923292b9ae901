#include "core/wire/reply_limits.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(NestsDeeperThanTest, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool deeper;
  };
  const Case cases[] = {
      {"[[1]]", 2, false},
      {"[[1]]", 1, true},
      {R"({"a":{"b":[]}})", 2, true},
      {R"(["[[[[", "\"[[[", "]]]]"])", 1, false},
      // The quote after an escaped backslash closes the string, so the brackets after it count.
      {R"(["\\", [[1]]])", 2, true},
      {"[[[", 2, true},
      {"]]]][[", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nests_deeper_than(c.text, c.limit), c.deeper);
  }
}

}  // namespace
}  // namespace quorvel
