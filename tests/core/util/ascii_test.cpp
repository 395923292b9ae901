#include "core/util/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(AsciiTest, ChangesTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  // Bytes of other characters, whole or in pieces, pass unchanged: "Ä" is C3 84, Latin-1 "Ä" is C4.
  const Case cases[] = {{"", "", ""},
                        {"Content-Type", "content-type", "CONTENT-TYPE"},
                        {"@[`{ 09_z", "@[`{ 09_z", "@[`{ 09_Z"},
                        {"Äb\xC4ä", "Äb\xC4ä", "ÄB\xC4ä"},
                        {std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ascii_lower(c.text), c.lower);
    EXPECT_EQ(ascii_upper(c.text), c.upper);
  }
}

TEST(AsciiTest, ComparesAndMatchesPrefixesWithoutCase) {
  struct Case {
    std::string text;
    std::string other;
    bool equal;
    bool starts_with;
  };
  const Case cases[] = {{"", "", true, true},
                        {"Close", "close", true, true},
                        {"KEEP-ALIVE", "keep-alive", true, true},
                        {"<!DOCTYPE html>", "<!doctype", false, true},
                        {"<htm", "<html", false, false},
                        {"close", "closed", false, false},
                        {"Ä", "ä", false, false},
                        {"@", "`", false, false},
                        {"[", "{", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.other);
    EXPECT_EQ(ascii_iequals(c.text, c.other), c.equal);
    EXPECT_EQ(ascii_iequals(c.other, c.text), c.equal);
    EXPECT_EQ(ascii_starts_with_ignoring_case(c.text, c.other), c.starts_with);
  }
}

}  // namespace
}  // namespace quorvel
