#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Every length, cut and count that users or the model see is in Unicode code points, never bytes.
namespace quorvel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point starting at `pos` and advances `pos` past it. Invalid or truncated
// sequences decode as one U+FFFD per offending byte, so decoding always makes progress.
char32_t decode_next(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t code_point);
std::string encode(char32_t code_point);

std::size_t code_point_count(std::string_view text);

// The first `count` code points of `text`; never splits a character.
std::string first_code_points(std::string_view text, std::size_t count);

// `text` with every invalid byte sequence replaced by U+FFFD.
std::string sanitized(std::string_view text);
bool is_valid(std::string_view text);
// The length of the valid character of more than one byte at the start of `text`; 0 when there is
// none (ASCII, a stray byte, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t multibyte_length(std::string_view text);

std::u32string to_u32(std::string_view text);
std::string from_u32(std::u32string_view text);

// White space as Unicode defines it (what Python's str.isspace accepts).
bool is_space(char32_t code_point);

}  // namespace quorvel::utf8
