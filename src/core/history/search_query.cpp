#include "core/history/search_query.h"

#include "core/util/utf8.h"

namespace quorvel::history {

namespace {

// Characters without case: the index holds them as they are, so a key made of them equals the index's
// own folding. Chinese, Japanese and Korean script and their punctuation; Latin letters outside ASCII
// and full-width letters fold in ways the store does not reproduce.
bool is_caseless_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0xA4CF)        // radicals, CJK punctuation, kana, ideographs, Yi
         || (c >= 0xAC00 && c <= 0xD7AF)     // Hangul syllables
         || (c >= 0xF900 && c <= 0xFAFF)     // compatibility ideographs
         || (c >= 0xFE30 && c <= 0xFE4F)     // compatibility forms
         || (c >= 0xFF01 && c <= 0xFF20)     // full-width punctuation and digits
         || (c >= 0xFF5B && c <= 0xFF65)     // full-width brackets, half-width punctuation
         || (c >= 0x20000 && c <= 0x3FFFF);  // ideographs beyond the basic plane
}

}  // namespace

std::string contains_pattern(const std::string& text) {
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

std::string fts_phrase(const std::string& text) {
  std::string phrase = "\"";
  for (const char c : text) {
    phrase += c;
    if (c == '"') phrase += '"';
  }
  return phrase + "\"";
}

bool folds_alike(const std::string& text) {
  if (!utf8::is_valid(text)) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = utf8::decode_next(text, pos);
    if (c == 0 || (c >= 0x80 && !is_caseless_cjk(c))) return false;
  }
  return true;
}

std::optional<std::string> two_character_key(const std::string& text) {
  if (!folds_alike(text) || utf8::code_point_count(text) != 2) return std::nullopt;
  std::string key;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = utf8::decode_next(text, pos);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    utf8::append(key, c);
  }
  return key;
}

}  // namespace quorvel::history
