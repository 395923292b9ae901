#include "core/wire/strict_json_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wire/strict_json.h"

namespace quorvel {
namespace {

// One text for each way the JSON library can fail, and some it accepts: the scanner must find the
// same first error and word it the same, byte for byte, and pass what the library parses.
const std::vector<std::string> kTexts = {
    "",
    "   \n\t\r ",
    "\xEF\xBB\xBF{}",
    "\xEF",
    "\xEF\xBB",
    "\xEFx",
    "\xEF\xBBx[1]",
    "{\"a\": 1}",
    "[1, 2.5e-3, -0, true, false, null, \"\\u00e9\\ud83d\\ude00\"]",
    "{\"a\": 1} x",
    "{\"a\": 1}\n\n  ]",
    std::string("[1]\0garbage", 11),
    std::string("[1, \0]", 6),
    "{'a': 1}",
    "{\"a\" 1}",
    "{\"a\": 1,}",
    "{\"a\": 1 \"b\": 2}",
    "{1: 2}",
    "{\n 0\n  ~\"  2,\n  ]\n}",
    "[1 2\n]",
    "1\r\n2\n",
    "[1,]",
    "[1 2]",
    "[\n1,\n\n2,\n  }",
    "]",
    ":",
    "NaN",
    "tru",
    "[tr",
    "[1, nul]",
    "[1, fals",
    "\"abc",
    "[\"a\nb\"]",
    "[\"a\x01\x1f\"]",
    "[\"\\x\"]",
    "[\"\\",
    "[\"\\u12\"]",
    "[\"\\u12",
    "[\"\\ud800\"]",
    "[\"\\ud800\\n\"]",
    "[\"\\ud800\\u0041\"]",
    "[\"\\udc00\"]",
    "[\"\\ud800\\udbff\"]",
    "[\"\xC0\xAF\"]",
    "[\"\xE0\x80\xAF\"]",
    "[\"\xED\xA0\x80\"]",
    "[\"\xF4\x90\x80\x80\"]",
    "[\"\xF0\x9F\x98\"]",
    "[\"\xE4\xBD",
    "[\"\xFF\"]",
    "\"\xE4\xBD\xA0\xE5\xA5\xBD\" x",
    "-",
    "-x",
    "01",
    "1.",
    "1.e5",
    "1e",
    "1e+",
    "1E-x",
    "[1.5e308, 1e309]",
    "[-1e309]",
    "[1e-400, 0.0000e999]",
    "18446744073709551616",
    "-9223372036854775809",
    "[" + std::string(400, '9') + "]",
    "{\"" + std::string(300, 'k'),
    "{\"" + std::string(39, 'k') + "\x01",
    "[\"" + std::string(38, 'x') + "\xE4\xBD\xA0\xE5",
    "{\"a\":\n  [1,\n   tru\n",
    std::string(1000, '[') + std::string(1000, ']'),
    std::string(1001, '['),
    std::string(999, '[') + "{\"a\": [{}]" + std::string(999, ']'),
    std::string(1000, '[') + "x",
};

TEST(StrictJsonScannerTest, FindsTheLibrarysFirstErrorWordedTheSame) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.substr(0, 80));
    const StrictJsonResult library = parse_strict_json_by_library(text);
    const std::optional<std::string> error = find_strict_json_error(text);
    EXPECT_EQ(error.value_or(""), library.error);
    EXPECT_EQ(error.has_value(), !library.value.has_value());
  }
}

}  // namespace
}  // namespace quorvel
