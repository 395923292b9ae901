#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// How many columns of a monospaced display a code point takes: 0 for combining marks and other
// zero-width characters, 2 for East Asian wide and full-width characters and emoji, 1 otherwise.
int display_width(char32_t code_point);

// The columns of a UTF-8 text holding no control characters.
std::size_t display_width(std::string_view text);

}  // namespace quorvel
