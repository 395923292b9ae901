#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace quorvel {

// Nesting beyond this is refused: every later walk over a value (display forms, JSON writing) recurses
// once per level, and a value nested a million deep would exhaust the stack there.
inline constexpr std::size_t kMaxJsonNesting = 1000;

// The value, or the parser's message (a single line) when the text is not strict JSON.
struct StrictJsonResult {
  std::optional<Json> value;
  std::string error;
};

// RFC 8259 JSON: a leading byte order mark, a raw control character inside a string and anything
// but white space after the value are errors. Members keep their order; a repeated key keeps its
// first position and its last value. Time linear in the text, also for objects with many members.
StrictJsonResult parse_strict_json(std::string_view text);

// The same parse left to the JSON library alone, its error path included: slow to fail on long
// texts, and the reference that the fast error scan is checked against.
StrictJsonResult parse_strict_json_by_library(std::string_view text);

}  // namespace quorvel
