#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

// The hot loops of the text searches, written for the processor's 32-byte registers (AVX2), which
// the portable build cannot assume: each is used only where available() says so, and behaves
// exactly as the portable code beside its caller.
namespace quorvel::wide {

// Whether this processor runs the functions below.
bool available();

// Whether `bytes` is valid UTF-8 (shortest forms, no surrogates, nothing past U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The longest needle matching_lines takes: each candidate is compared whole, so the bound keeps the
// time linear in the text whatever it holds.
inline constexpr std::size_t kMaxNeedle = 64;

// Calls `hit(number, line)` for every line of `text` that contains `needle` (1 to kMaxNeedle bytes,
// no "\r" or "\n"), numbered from 1, without its end; line ends are "\n", "\r\n" and a lone "\r".
// Returns how many line ends `text` holds.
std::size_t matching_lines(std::string_view text, std::string_view needle,
                           const std::function<void(std::size_t number, std::string_view line)>& hit);

// What one pass over a text tells before it is searched.
struct Survey {
  bool valid = false;         // it is valid UTF-8
  bool may_hold = false;      // the needle's first and last bytes stand in their places somewhere
  std::size_t line_ends = 0;  // "\n", "\r\n" and a lone "\r"
};

// The survey of `text` for a needle of at least one byte (of any length).
Survey survey(std::string_view text, std::string_view needle);

}  // namespace quorvel::wide
