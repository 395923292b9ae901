#include "core/util/unicode_strip.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(UnicodeStripTest, StripsWhatPythonStripStrips) {
  struct Case {
    std::string text;
    std::string stripped;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"plain", "plain"},
      {"\u3000 两 边 \u3000", "两 边"},
      {"\u0085\u00A0\u2028\u2029\u202F\u205F\x1C\x1Fx\u2000\u200A\u180E", "x\u2000\u200A\u180E"},
      {"\u200Bzero width\uFEFF", "\u200Bzero width\uFEFF"},  // neither counts as white space
      // Invalid bytes are no white space, even where they look like part of one.
      {" \x80 a \xE3\x80 ", "\x80 a \xE3\x80"},
      {"\xE3\x80\x80\x80", "\x80"},
      {"\xC2 ", "\xC2"},
      {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode_strip(c.text), c.stripped);
  }
}

}  // namespace
}  // namespace quorvel
