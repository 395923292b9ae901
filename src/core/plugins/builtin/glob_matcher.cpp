#include "core/plugins/builtin/glob_matcher.h"

#include "core/util/utf8.h"

namespace quorvel {

bool GlobMatcher::has_wildcards(std::string_view pattern) {
  return pattern.find_first_of("*?[") != std::string_view::npos;
}

GlobMatcher::GlobMatcher(std::string_view pattern) {
  const std::u32string chars = utf8::to_u32(pattern);
  std::size_t i = 0;
  while (i < chars.size()) {
    Token token;
    if (chars[i] == U'*') {
      token.kind = Kind::kAnyRun;
      // Runs of stars match like one.
      while (i < chars.size() && chars[i] == U'*') ++i;
    } else if (chars[i] == U'?') {
      token.kind = Kind::kAnyOne;
      ++i;
    } else if (chars[i] == U'[') {
      const std::size_t after = parse_set(chars, i, token);
      if (after == 0) {
        token.literal = U'[';
        ++i;
      } else {
        i = after;
      }
    } else {
      token.literal = chars[i++];
    }
    tokens_.push_back(std::move(token));
  }
}

// Reads the set opened at `open`; returns the index after its "]", or 0 when it is never closed.
// A "]" right after "[" or "[!" belongs to the set; a "-" first or last is a plain member; a range
// whose ends are in descending order contains nothing.
std::size_t GlobMatcher::parse_set(const std::u32string& pattern, std::size_t open, Token& token) {
  std::size_t j = open + 1;
  if (j < pattern.size() && pattern[j] == U'!') ++j;
  if (j < pattern.size() && pattern[j] == U']') ++j;
  while (j < pattern.size() && pattern[j] != U']') ++j;
  if (j >= pattern.size()) return 0;

  token.kind = Kind::kSet;
  std::size_t k = open + 1;
  if (pattern[k] == U'!') {
    token.negated = true;
    ++k;
  }
  while (k < j) {
    if (k + 2 < j && pattern[k + 1] == U'-') {
      token.ranges.push_back({pattern[k], pattern[k + 2]});
      k += 3;
    } else {
      token.ranges.push_back({pattern[k], pattern[k]});
      ++k;
    }
  }
  return j + 1;
}

bool GlobMatcher::Token::accepts(char32_t c) const {
  switch (kind) {
    case Kind::kLiteral:
      return c == literal;
    case Kind::kAnyOne:
      return true;
    case Kind::kAnyRun:
      return false;
    case Kind::kSet: {
      bool inside = false;
      for (const Range& range : ranges) inside = inside || (c >= range.low && c <= range.high);
      return inside != negated;
    }
  }
  return false;
}

namespace {

// A name of plain ASCII seen as code points without decoding it: most names are.
struct AsciiCharacters {
  std::string_view text;
  std::size_t size() const { return text.size(); }
  char32_t operator[](std::size_t i) const { return static_cast<unsigned char>(text[i]); }
};

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

template <typename Characters>
bool GlobMatcher::matches_characters(const Characters& chars) const {
  // Greedy with one back-track point: the last star takes one more character each time the rest
  // fails. Linear in practice, quadratic at worst, never exponential.
  std::size_t t = 0;
  std::size_t c = 0;
  std::size_t star_token = tokens_.size();
  std::size_t star_char = 0;
  while (c < chars.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Kind::kAnyRun) {
      star_token = t++;
      star_char = c;
    } else if (t < tokens_.size() && tokens_[t].accepts(chars[c])) {
      ++t;
      ++c;
    } else if (star_token < tokens_.size()) {
      t = star_token + 1;
      c = ++star_char;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Kind::kAnyRun) ++t;
  return t == tokens_.size();
}

bool GlobMatcher::matches(std::string_view name) const {
  if (is_ascii(name)) return matches_characters(AsciiCharacters{name});
  return matches_characters(utf8::to_u32(name));
}

}  // namespace quorvel
