/*
 * Finds a character's decimal value by binary search in a sorted table that holds just the zero of
 * each run, so the value is the distance from the nearest zero at or below the character.
 */
#include "core/util/decimal_digits.h"

#include <algorithm>
#include <array>

namespace quorvel::decimal_digits {

namespace {

// Unicode 14.0, the version Python 3.11 reads digits with.
constexpr std::array<char32_t, 66> kZeros = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60,
    0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0,
};

}  // namespace

std::span<const char32_t> zeros() {
  return kZeros;
}

int value_of(char32_t code_point) {
  if (code_point >= '0' && code_point <= '9') return static_cast<int>(code_point - '0');
  const auto after = std::upper_bound(kZeros.begin(), kZeros.end(), code_point);
  // Characters below '0' have no zero before them, and stepping back from the first entry would
  // leave the table.
  if (after == kZeros.begin()) return -1;
  const char32_t offset = code_point - *(after - 1);
  // 0x665 lies 5 past the zero 0x660 and gives 5; 0x66a lies 10 past it and gives -1.
  return offset <= 9 ? static_cast<int>(offset) : -1;
}

}  // namespace quorvel::decimal_digits
