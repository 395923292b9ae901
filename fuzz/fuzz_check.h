#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/util/utf8.h"

// What every fuzz target needs: the input as text, and properties whose failure libFuzzer reports as
// a crash with the input that broke them.
namespace quorvel::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", property);
  std::abort();
}

// Text that reaches the window, the log or the model must be valid UTF-8.
inline void require_utf8(std::string_view text, const char* what) {
  require(utf8::is_valid(text), what);
}

}  // namespace quorvel::fuzz
