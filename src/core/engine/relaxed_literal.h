#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/util/json.h"

namespace quorvel {

// Deeper nesting of brackets, braces and parentheses fails the parse, as in Python's own reader.
inline constexpr std::size_t kMaxLiteralNesting = 200;

// Reads exactly one Python literal: dicts (trailing comma allowed), lists, parenthesised tuples (read
// as arrays), texts in single, double or triple quotes with Python's escapes and the u and r prefixes
// (adjacent texts are joined), integers (0x/0o/0b, underscores), reals, True/False/None; white space,
// line breaks and # comments between the parts. Returns nullopt for anything else.
//
// Choices where JSON cannot hold the Python value:
// - a key that is not a text becomes its Python display form: 1 -> "1", 1.5 -> "1.5", None -> "None",
//   (1, 'a') -> "(1, 'a')"; keys equal in Python but written differently (1, 1.0, True) stay apart;
// - an integer beyond 64 bits becomes the nearest double (infinity beyond the double range);
// - a \ud800-\udfff escape becomes U+FFFD, so the text stays valid UTF-8.
// \N{name} escapes, bytes, f-strings, complex numbers, sets and the ellipsis are not read.
//
// Throws ToolError (type) "unhashable type: 'list'" (or 'dict') when an otherwise readable literal
// uses a list or dict as a dict key, also inside a tuple key.
std::optional<Json> parse_relaxed_literal(std::string_view text);

}  // namespace quorvel
