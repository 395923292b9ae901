#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One component of a file-name pattern, matched against one name: "*" any run (leading dots
// included), "?" one character, "[...]" a set with ranges and "!" to negate; an unclosed "[" is
// an ordinary character. Case-sensitive; characters are code points, and bytes of a name that are
// not valid UTF-8 count as U+FFFD.
class GlobMatcher {
 public:
  explicit GlobMatcher(std::string_view pattern);

  bool matches(std::string_view name) const;

  // Whether `pattern` needs matching at all, or names one entry as it stands.
  static bool has_wildcards(std::string_view pattern);

 private:
  enum class Kind { kLiteral, kAnyOne, kAnyRun, kSet };
  struct Range {
    char32_t low;
    char32_t high;
  };
  struct Token {
    Kind kind = Kind::kLiteral;
    char32_t literal = 0;
    bool negated = false;
    std::vector<Range> ranges;

    bool accepts(char32_t c) const;
  };

  static std::size_t parse_set(const std::u32string& pattern, std::size_t open, Token& token);
  template <typename Characters>
  bool matches_characters(const Characters& chars) const;

  std::vector<Token> tokens_;
};

}  // namespace quorvel
