#include "core/wire/plain_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/wire/strict_json.h"

namespace quorvel {
namespace {

// Equal down to each number's kind and each object's member order, which == does not look at.
void expect_same_document(const Json& ours, const Json& library, const std::string& text) {
  ASSERT_EQ(ours.type(), library.type()) << text;
  EXPECT_EQ(ours.dump(), library.dump()) << text;
  if (ours.is_object()) {
    auto member = library.begin();
    for (auto it = ours.begin(); it != ours.end(); ++it, ++member) {
      EXPECT_EQ(it.key(), member.key()) << text;
      expect_same_document(it.value(), member.value(), text);
    }
  } else if (ours.is_array()) {
    for (std::size_t i = 0; i < ours.size(); ++i) expect_same_document(ours[i], library[i], text);
  }
}

std::string members(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i)
    text += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(PlainJson, ReadsWhatTheLibraryReadsExactly) {
  const std::vector<std::string> texts = {
      R"({"id":"c","object":"chat.completion","created":1,"choices":[{"index":0,"message":{"role":"assistant",)"
      R"("content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"echo",)"
      R"("arguments":"{\"text\":\"ping\"}"}}]},"finish_reason":"tool_calls"}],)"
      R"("usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})",
      " \t\r\n[ 1 , -2 , 0 , -0 , 999999999999999999 , -999999999999999999 ] \n",
      R"({"a":1,"b":2,"a":3})",
      R"({"x":{"k":[]},"x":{}})",
      R"("\"\\\/\b\f\n\r\t\u0000\u00e9\u4f60\uFFFF")",
      "\"你好 é 😀 \x7f\"",
      R"({"":"", "e":{}, "l":[[],[{}]]})",
      "true",
      "null",
      "-7",
      nested(64),
      members(64),
  };
  for (const std::string& text : texts) {
    const std::optional<Json> ours = parse_plain_json(text);
    ASSERT_TRUE(ours.has_value()) << text;
    expect_same_document(*ours, Json::parse(text), text);
    const StrictJsonResult strict = parse_strict_json_by_library(text);
    ASSERT_TRUE(strict.value.has_value()) << text;
    expect_same_document(*ours, *strict.value, text);
  }
}

TEST(PlainJson, LeavesEverythingElseToTheLibrary) {
  const std::vector<std::string> texts = {
      "",
      "  ",
      "\xEF\xBB\xBF{}",
      "1.5",
      "[1e3]",
      "[1E3]",
      "-1.0",
      "1234567890123456789",
      "-1234567890123456789",
      "01",
      "-",
      "+1",
      "[-]",
      R"("\ud83d\ude00")",
      R"("\ud800")",
      R"("\x")",
      R"("\u12")",
      R"("\u12G4")",
      "\"a\nb\"",
      std::string("\"a\0b\"", 5),
      "\"\xC3\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE0\x80\xAF\"",
      "\"\xFF\"",
      "\"abc",
      "{\"a\":1,}",
      "[1,]",
      "[1 2]",
      "{\"a\" 1}",
      "{1:2}",
      "{'a':1}",
      "[1]x",
      "[1]]",
      "tru",
      "nul",
      "falsey",
      "[true false]",
      nested(65),
      members(65),
  };
  for (const std::string& text : texts) EXPECT_FALSE(parse_plain_json(text).has_value()) << text;
}

}  // namespace
}  // namespace quorvel
