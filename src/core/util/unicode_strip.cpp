#include "core/util/unicode_strip.h"

#include <cstddef>

#include "core/util/utf8.h"

namespace quorvel {

std::string_view unicode_strip(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::size_t next = begin;
    if (!utf8::is_space(utf8::decode_next(text, next))) break;
    begin = next;
  }
  // Backwards from the end, so a long text with little space around it is not decoded whole. A
  // character counts only when it decodes to exactly the bytes that remain; a stray byte does not.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!utf8::is_space(utf8::decode_next(text, probe)) || probe != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace quorvel
