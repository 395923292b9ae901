#include "core/wire/reply_limits.h"

#include <cstring>

namespace quorvel {

namespace {

// The end of the string whose opening quote is just before `from`: the position after its closing
// quote, or the text's end. Replies are mostly long strings, so they are crossed with memchr.
std::size_t after_string(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const void* quote = std::memchr(text.data() + from, '"', text.size() - from);
    if (quote == nullptr) return text.size();
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
    std::size_t backslashes = 0;
    while (at - backslashes > from && text[at - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at + 1;
    from = at + 1;
  }
  return text.size();
}

}  // namespace

bool nests_deeper_than(std::string_view json_text, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < json_text.size();) {
    const char c = json_text[i++];
    if (c == '"') {
      i = after_string(json_text, i);
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string too_deep_reason() {
  return "响应的 JSON 嵌套超过 " + std::to_string(kMaxReplyNesting) + " 层";
}

}  // namespace quorvel
