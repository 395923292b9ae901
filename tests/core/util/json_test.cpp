#include "core/util/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

Json with_every_control_character() {
  std::string text;
  for (char c = 0; c < 0x20; ++c) text += c;
  return text + "\"\\/\x7f";
}

// Compact text is the wire's bytes: it is exactly what the JSON library writes, whatever the value.
TEST(JsonText, WritesExactlyWhatTheLibraryWrites) {
  const std::vector<Json> values = {
      nullptr,
      true,
      false,
      0,
      -1,
      Json(std::numeric_limits<std::int64_t>::min()),
      Json(std::numeric_limits<std::uint64_t>::max()),
      0.1,
      -2.5e300,
      1e-7,
      "",
      "plain",
      "你好 é 😀",
      with_every_control_character(),
      "bad \xFF byte",
      "cut \xE4\xBD",
      "surrogate \xED\xA0\x80",
      "overlong \xC0\xAF",
      Json::object(),
      Json::array(),
      Json::binary({1, 2, 3}),
      Json::parse(R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
                  R"("function":{"name":"echo","arguments":"{\"text\":\"ping\"}"}}],"n":[1,2.5,-3,{}]})"),
      Json{{"z", 1}, {"a", {{"\n", "k\xFFy"}}}, {"\xFF", Json::array({nullptr, "x"})}},
  };
  for (const Json& value : values) {
    EXPECT_EQ(to_json_text(value), value.dump(-1, ' ', false, Json::error_handler_t::replace))
        << value.dump(-1, ' ', true, Json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace quorvel
