/*
 * Checks GlobMatcher against Python's fnmatch.fnmatchcase over a grid of patterns and names,
 * taking the expected answers from the interpreter at run time. Two more tests cover what the grid
 * leaves out: the time needed for a pattern with many stars, and names holding invalid UTF-8.
 */
#include "core/plugins/builtin/glob_matcher.h"

#include <gtest/gtest.h>

#include "support/python_oracle.h"

namespace quorvel {
namespace {

TEST(GlobMatcher, AgreesWithFnmatchcase) {
  const std::vector<std::string> patterns = {
      "*",       "*.txt", "a*",   "*a*b*c", "?",      "??",   "a?c",    "[abc]",   "[!abc]",  "[a-c]x",
      "[!a-c]*", "[]]",   "[!]]", "[]a]",   "[-a]",   "[a-]", "[z-a]",  "[xz-ab]", "[a-c-e]", "[--0]",
      "[",       "[a",    "a[",   "[!",     "[!]",    "\\*",  "*.[ch]", "中*",     "[中文]*", "[!中]",
      "**",      "a**b",  "*?*",  ".*",     "x[!.]y", "[.]*", "é?",     "😀*",      "*😀",      "",
  };
  const std::vector<std::string> names = {
      "",   "a",  "b",  "abc", "a.txt", ".txt", ".hidden", "x.y",  "xzy", "]",    "-",
      "[",  "[a", "a[", "*",   "\\*",   "abxc", "axbxc",   "中文", "文",  "é1",   "😀",
      "x😀", "0",  "/",  "c",   "d",     "e",    "z",       "t.h",  "aXc", "A.TXT"};
  const Json expected = testing::run_python_oracle(
      "import fnmatch, json, sys\n"
      "patterns, names = json.load(sys.stdin)\n"
      "print(json.dumps([[fnmatch.fnmatchcase(n, p) for n in names] for p in patterns]))\n",
      Json::array({patterns, names}));
  // The script's outer list runs over patterns and its inner list over names, so the indexing must
  // stay expected[p][n].
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    const GlobMatcher matcher(patterns[p]);
    for (std::size_t n = 0; n < names.size(); ++n) {
      EXPECT_EQ(matcher.matches(names[n]), expected[p][n].get<bool>())
          << "pattern '" << patterns[p] << "' name '" << names[n] << "'";
    }
  }
}

TEST(GlobMatcher, ManyStarsStayFastOnLongNames) {
  // Exponential back-tracking would never finish this.
  const GlobMatcher matcher("*a*a*a*a*a*a*a*a*a*a*b");
  EXPECT_FALSE(matcher.matches(std::string(2000, 'a')));
}

TEST(GlobMatcher, BytesThatAreNotUtf8CountAsOneCharacterEach) {
  EXPECT_TRUE(GlobMatcher("bad?.txt").matches("bad\xff.txt"));
  // The byte 0xFF can't occur in valid UTF-8. It is expected to compare equal to U+FFFD, so a
  // pattern spelling out that character matches it too.
  EXPECT_TRUE(GlobMatcher("bad\uFFFD.txt").matches("bad\xff.txt"));
}

}  // namespace
}  // namespace quorvel
