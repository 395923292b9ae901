#pragma once

#include <span>

// Unicode decimal digits (general category Nd), the characters Python's \d and int() accept.
namespace quorvel::decimal_digits {

// The digit zero of every run of ten decimal digits; each run holds the values 0 to 9 in order.
std::span<const char32_t> zeros();

// 0 to 9 for a decimal digit, -1 for any other character.
int value_of(char32_t code_point);

}  // namespace quorvel::decimal_digits
