#include "core/platform/charset_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

std::string bytes_from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct DecodeCase {
  std::string label;
  std::string charset;
  std::string hex_bytes;
  std::string text;  // what Python's bytes.decode(charset, 'replace') gives
};

TEST(CharsetDecoding, WideUnicodeKeepsStepAfterABadUnitAsPythonDoes) {
  const DecodeCase cases[] = {
      {"a lone high surrogate spoils only itself", "UTF-16BE", "d8000041", "\uFFFDA"},
      {"a lone low surrogate", "utf-16be", "dc000041", "\uFFFDA"},
      {"two high surrogates in a row", "utf-16be", "d800d8000041", "\uFFFD\uFFFDA"},
      {"low then high at the end", "utf-16be", "dc00d800", "\uFFFD\uFFFD"},
      {"a bad unit before a good pair", "utf-16be", "d800d800dc00", "\uFFFD\U00010000"},
      {"a pair", "utf-16be", "d83dde00", "\U0001F600"},
      {"an odd byte at the end", "utf-16be", "004100", "A\uFFFD"},
      {"a high surrogate cut off with an odd byte", "utf-16be", "d80000", "\uFFFD"},
      {"little-endian", "utf-16le", "00d84100", "\uFFFDA"},
      {"no mark is taken off with the order in the name", "utf_16_le", "feff4100", "\uFFFEA"},
      {"little-endian mark", "utf-16", "fffe4100", "A"},
      {"big-endian mark", "utf-16", "feff0041d800", "A\uFFFD"},
      {"no mark: little-endian", "utf16", "4100", "A"},
      {"a single byte", "utf-16", "ff", "\uFFFD"},
      {"nothing", "utf-16", "", ""},
      {"beyond U+10FFFF", "utf-32be", "0011000000000041", "\uFFFDA"},
      {"a surrogate", "utf-32be", "0000d80000000041", "\uFFFDA"},
      {"a cut-off unit", "utf-32le", "41000000420000", "A\uFFFD"},
      {"little-endian mark (32)", "utf-32", "fffe000041000000", "A"},
      {"big-endian mark (32)", "utf-32", "0000feff00000041", "A"},
      {"no mark: little-endian (32)", "UTF-32", "3df60100", "\U0001F63D"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decode_to_utf8(bytes_from_hex(c.hex_bytes), c.charset), c.text);
  }
}

}  // namespace
}  // namespace quorvel
