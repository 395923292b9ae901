// The file-name pattern matcher against a regular expression built from the same pattern: a pattern
// and a name from each input, the matcher's answer must be the expression's.

#include <fuzzer/FuzzedDataProvider.h>
#include <re2/re2.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/plugins/builtin/glob_matcher.h"
#include "fuzz_check.h"

using namespace quorvel;

namespace {

void append_code_point(std::string& expression, char32_t c) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16).ptr;
  expression += "\\x{";
  expression.append(digits, end);
  expression += '}';
}

// "[...]" from `open`: a "]" right after "[" or "[!" is a member, "a-z" a range (none when
// descending), "!" first negates; without a closing "]" the "[" is an ordinary character.
std::size_t append_set(std::string& expression, const std::u32string& pattern, std::size_t open) {
  std::size_t close = open + 1;
  if (close < pattern.size() && pattern[close] == U'!') ++close;
  if (close < pattern.size() && pattern[close] == U']') ++close;
  while (close < pattern.size() && pattern[close] != U']') ++close;
  if (close >= pattern.size()) {
    append_code_point(expression, U'[');
    return open + 1;
  }
  std::size_t k = open + 1;
  const bool negated = pattern[k] == U'!';
  if (negated) ++k;
  std::string members;
  for (; k < close; ++k) {
    if (k + 2 < close && pattern[k + 1] == U'-') {
      if (pattern[k] <= pattern[k + 2]) {
        append_code_point(members, pattern[k]);
        members += '-';
        append_code_point(members, pattern[k + 2]);
      }
      k += 2;
    } else {
      append_code_point(members, pattern[k]);
    }
  }
  if (members.empty()) {
    expression += negated ? "(?s:.)" : "[^\\x{0}-\\x{10ffff}]";
  } else {
    expression += negated ? "[^" : "[";
    expression += members;
    expression += ']';
  }
  return close + 1;
}

std::string expression_of(const std::u32string& pattern) {
  std::string expression = "(?s)";
  for (std::size_t i = 0; i < pattern.size();) {
    const char32_t c = pattern[i];
    if (c == U'*') {
      expression += ".*";
      ++i;
    } else if (c == U'?') {
      expression += '.';
      ++i;
    } else if (c == U'[') {
      i = append_set(expression, pattern, i);
    } else {
      append_code_point(expression, c);
      ++i;
    }
  }
  return expression;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string pattern = provider.ConsumeRandomLengthString(256);
  const std::string name = provider.ConsumeRemainingBytesAsString();
  const bool matched = GlobMatcher(pattern).matches(name);

  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  const RE2 expression(expression_of(utf8::to_u32(pattern)), options);
  if (!expression.ok()) return 0;  // beyond the expression library's limits
  // Bytes of the name that are not UTF-8 count as U+FFFD.
  const std::string decoded_name = utf8::from_u32(utf8::to_u32(name));
  fuzz::require(matched == RE2::FullMatch(decoded_name, expression), "matches as the expression does");
  fuzz::require(GlobMatcher::has_wildcards(pattern) || matched == (pattern == name) ||
                    !utf8::is_valid(name) || !utf8::is_valid(pattern),
                "a pattern without wildcards matches only itself");
  return 0;
}
