/*
 * Rewrites line endings in one pass; text without a carriage return is copied as it is.
 */
#include "core/util/newlines.h"

namespace quorvel {

std::string with_universal_newlines(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    // Skips the second half of a pair, so "\r\n\r" gives two newlines, not three.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace quorvel
