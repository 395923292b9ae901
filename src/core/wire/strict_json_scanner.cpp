#include "core/wire/strict_json_scanner.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/util/utf8.h"
#include "core/wire/strict_json.h"

// The JSON library reports the first error of a text through an exception whose message quotes the
// whole token it was reading, built byte by byte; on a long unterminated text that error path costs
// more than everything else the argument recovery does. This scanner walks the same grammar the way
// the library's lexer and parser walk it (the same tokens, the same position counting, the same
// "last read" window) and words the error as parse_strict_json does, without the cost.
namespace quorvel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The parser quotes the text it read since the start of the current string or number token; only
// this many code points of it are shown.
constexpr std::size_t kShownTokenLength = 40;
// Enough bytes of that text to hold the code points shown (at most four bytes each).
constexpr std::size_t kShownTokenBytes = 256;
// Numbers below 10^308 are finite doubles; above, the library's own conversion decides.
constexpr long long kLargestFiniteMagnitude = 308;
constexpr long long kExponentCap = 1'000'000'000;

enum class Token : std::uint8_t {
  kUninitialized,
  kTrue,
  kFalse,
  kNull,
  kString,
  kUnsigned,
  kInteger,
  kFloat,
  kBeginArray,
  kBeginObject,
  kEndArray,
  kEndObject,
  kNameSeparator,
  kValueSeparator,
  kParseError,
  kEndOfInput,
  kLiteralOrValue,
};

const char* token_name(Token token) {
  switch (token) {
    case Token::kUninitialized:
      return "<uninitialized>";
    case Token::kTrue:
      return "true literal";
    case Token::kFalse:
      return "false literal";
    case Token::kNull:
      return "null literal";
    case Token::kString:
      return "string literal";
    case Token::kUnsigned:
    case Token::kInteger:
    case Token::kFloat:
      return "number literal";
    case Token::kBeginArray:
      return "'['";
    case Token::kBeginObject:
      return "'{'";
    case Token::kEndArray:
      return "']'";
    case Token::kEndObject:
      return "'}'";
    case Token::kNameSeparator:
      return "':'";
    case Token::kValueSeparator:
      return "','";
    case Token::kParseError:
      return "<parse error>";
    case Token::kEndOfInput:
      return "end of input";
    case Token::kLiteralOrValue:
      return "'[', '{', or a literal";
  }
  return "unknown token";
}

// The library's message for a raw control character inside a string.
const char* control_character_error(int c) {
  static constexpr std::array<const char*, 0x20> kMessages = {
      "invalid string: control character U+0000 (NUL) must be escaped to \\u0000",
      "invalid string: control character U+0001 (SOH) must be escaped to \\u0001",
      "invalid string: control character U+0002 (STX) must be escaped to \\u0002",
      "invalid string: control character U+0003 (ETX) must be escaped to \\u0003",
      "invalid string: control character U+0004 (EOT) must be escaped to \\u0004",
      "invalid string: control character U+0005 (ENQ) must be escaped to \\u0005",
      "invalid string: control character U+0006 (ACK) must be escaped to \\u0006",
      "invalid string: control character U+0007 (BEL) must be escaped to \\u0007",
      "invalid string: control character U+0008 (BS) must be escaped to \\u0008 or \\b",
      "invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t",
      "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n",
      "invalid string: control character U+000B (VT) must be escaped to \\u000B",
      "invalid string: control character U+000C (FF) must be escaped to \\u000C or \\f",
      "invalid string: control character U+000D (CR) must be escaped to \\u000D or \\r",
      "invalid string: control character U+000E (SO) must be escaped to \\u000E",
      "invalid string: control character U+000F (SI) must be escaped to \\u000F",
      "invalid string: control character U+0010 (DLE) must be escaped to \\u0010",
      "invalid string: control character U+0011 (DC1) must be escaped to \\u0011",
      "invalid string: control character U+0012 (DC2) must be escaped to \\u0012",
      "invalid string: control character U+0013 (DC3) must be escaped to \\u0013",
      "invalid string: control character U+0014 (DC4) must be escaped to \\u0014",
      "invalid string: control character U+0015 (NAK) must be escaped to \\u0015",
      "invalid string: control character U+0016 (SYN) must be escaped to \\u0016",
      "invalid string: control character U+0017 (ETB) must be escaped to \\u0017",
      "invalid string: control character U+0018 (CAN) must be escaped to \\u0018",
      "invalid string: control character U+0019 (EM) must be escaped to \\u0019",
      "invalid string: control character U+001A (SUB) must be escaped to \\u001A",
      "invalid string: control character U+001B (ESC) must be escaped to \\u001B",
      "invalid string: control character U+001C (FS) must be escaped to \\u001C",
      "invalid string: control character U+001D (GS) must be escaped to \\u001D",
      "invalid string: control character U+001E (RS) must be escaped to \\u001E",
      "invalid string: control character U+001F (US) must be escaped to \\u001F",
  };
  return kMessages[static_cast<std::size_t>(c)];
}

constexpr int kEnd = -1;

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The second to fourth bytes a UTF-8 lead byte allows, as the library checks them; empty for a byte
// that cannot lead.
struct ContinuationRanges {
  int count = 0;
  std::array<std::pair<int, int>, 3> ranges{};
};

ContinuationRanges continuation_ranges(int lead) {
  constexpr std::pair<int, int> kAny = {0x80, 0xBF};
  if (lead >= 0xC2 && lead <= 0xDF) return {1, {kAny}};
  if (lead == 0xE0) return {2, {std::pair{0xA0, 0xBF}, kAny}};
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return {2, {kAny, kAny}};
  if (lead == 0xED) return {2, {std::pair{0x80, 0x9F}, kAny}};
  if (lead == 0xF0) return {3, {std::pair{0x90, 0xBF}, kAny, kAny}};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, {kAny, kAny, kAny}};
  if (lead == 0xF4) return {3, {std::pair{0x80, 0x8F}, kAny, kAny}};
  return {};
}

// The first byte from `pos` on that a string cannot hold as it stands: a quote, a backslash, a
// control character or any byte of a multi-byte character. Eight bytes at a time.
std::size_t plain_run_end(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t word) { return (word - kOnes) & ~word; };
  while (pos + 8 <= text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, sizeof word);
    const std::uint64_t special = has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\')) |
                                  ((word - kOnes * 0x20) & ~word) | word;
    if ((special & kHighs) != 0) break;
    pos += 8;
  }
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++pos;
  }
  return pos;
}

// Whether the library's conversion of this number token gives infinity, which it refuses.
bool number_overflows(std::string_view token) {
  std::size_t i = token.starts_with('-') ? 1 : 0;
  const std::size_t whole_start = i;
  while (i < token.size() && is_digit(token[i])) ++i;
  const std::string_view whole = token.substr(whole_start, i - whole_start);
  std::string_view fraction;
  if (i < token.size() && token[i] == '.') {
    const std::size_t fraction_start = ++i;
    while (i < token.size() && is_digit(token[i])) ++i;
    fraction = token.substr(fraction_start, i - fraction_start);
  }
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    for (; i < token.size(); ++i) exponent = std::min(exponent * 10 + (token[i] - '0'), kExponentCap);
    if (negative) exponent = -exponent;
  }
  // The power of ten just above the value: 10^(magnitude - 1) <= value < 10^magnitude.
  long long magnitude = 0;
  if (const std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    magnitude = static_cast<long long>(whole.size() - first) + exponent;
  } else if (const std::size_t first_fraction = fraction.find_first_not_of('0');
             first_fraction != std::string_view::npos) {
    magnitude = exponent - static_cast<long long>(first_fraction);
  } else {
    return false;  // zero
  }
  if (magnitude <= kLargestFiniteMagnitude) return false;
  // Near or past the largest double: convert as the library does, with the locale's decimal point.
  std::string copy(token);
  const std::lconv* locale = std::localeconv();
  const char decimal_point = locale->decimal_point != nullptr ? *locale->decimal_point : '.';
  std::replace(copy.begin(), copy.end(), '.', decimal_point);
  return !std::isfinite(std::strtod(copy.c_str(), nullptr));
}

// The library's rendering of the text it last read: control characters as <U+XXXX>.
std::string escaped_token(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    if (static_cast<unsigned char>(c) <= 0x1F) {
      char escape[9];
      std::snprintf(escape, sizeof escape, "<U+%.4X>", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// As parse_strict_json shows it: the first code points, "..." when there was more.
std::string shortened_token(std::string_view raw) {
  const std::string escaped = escaped_token(raw.substr(0, kShownTokenBytes));
  std::string head = utf8::first_code_points(escaped, kShownTokenLength);
  if (raw.size() > kShownTokenBytes || head.size() < escaped.size()) head += "...";
  return head;
}

class StrictJsonScanner {
 public:
  explicit StrictJsonScanner(std::string_view text) : text_(text) {}

  std::optional<std::string> first_error() {
    if (text_.starts_with(kByteOrderMark)) {
      return "parse error at line 1, column 1: unexpected byte order mark U+FEFF";
    }
    std::vector<bool> open_is_array;
    token_ = scan();
    while (true) {
      // token_ starts a value.
      switch (token_) {
        case Token::kBeginObject:
          if (open_is_array.size() >= kMaxJsonNesting) return nesting_error();
          if ((token_ = scan()) == Token::kEndObject) break;
          if (token_ != Token::kString) return syntax_error(Token::kString, "object key");
          if ((token_ = scan()) != Token::kNameSeparator) {
            return syntax_error(Token::kNameSeparator, "object separator");
          }
          open_is_array.push_back(false);
          token_ = scan();
          continue;
        case Token::kBeginArray:
          if (open_is_array.size() >= kMaxJsonNesting) return nesting_error();
          if ((token_ = scan()) == Token::kEndArray) break;
          open_is_array.push_back(true);
          continue;
        case Token::kUnsigned:
        case Token::kInteger:
        case Token::kFloat:
          if (number_overflows(window())) return "number overflow parsing '" + std::string(window()) + "'";
          break;
        case Token::kTrue:
        case Token::kFalse:
        case Token::kNull:
        case Token::kString:
          break;
        case Token::kParseError:
          return syntax_error(Token::kUninitialized, "value");
        default:
          return syntax_error(Token::kLiteralOrValue, "value");
      }
      // A value is complete: close containers until one takes another value.
      while (true) {
        token_ = scan();
        if (open_is_array.empty()) {
          if (token_ != Token::kEndOfInput) return syntax_error(Token::kEndOfInput, "value");
          return std::nullopt;
        }
        const bool in_array = open_is_array.back();
        if (token_ == Token::kValueSeparator) {
          token_ = scan();
          if (in_array) break;
          if (token_ != Token::kString) return syntax_error(Token::kString, "object key");
          if ((token_ = scan()) != Token::kNameSeparator) {
            return syntax_error(Token::kNameSeparator, "object separator");
          }
          token_ = scan();
          break;
        }
        if (token_ != (in_array ? Token::kEndArray : Token::kEndObject)) {
          return in_array ? syntax_error(Token::kEndArray, "array")
                          : syntax_error(Token::kEndObject, "object");
        }
        open_is_array.pop_back();
      }
    }
  }

 private:
  // Reads one byte; at the end, notes that the end was read, which counts as a column.
  int get() {
    if (pos_ < text_.size()) return static_cast<unsigned char>(text_[pos_++]);
    read_end_ = true;
    return kEnd;
  }
  void unget(int c) {
    if (c == kEnd) {
      read_end_ = false;
    } else {
      --pos_;
    }
    // The library takes back the line count of a line feed it un-reads, but not the column.
    line_feed_unread_ = c == '\n';
  }
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd; }

  // What the library quotes as "last read": everything read since its current string or number began.
  std::string_view window() const { return text_.substr(token_start_, pos_ - token_start_); }

  Token lexer_error(const char* message) {
    lexer_error_ = message;
    return Token::kParseError;
  }

  Token scan() {
    line_feed_unread_ = false;
    if (!started_) {
      started_ = true;
      if (!skip_byte_order_mark()) return lexer_error("invalid BOM; must be 0xEF 0xBB 0xBF if given");
    }
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
    const int c = get();
    switch (c) {
      case '[':
        return Token::kBeginArray;
      case ']':
        return Token::kEndArray;
      case '{':
        return Token::kBeginObject;
      case '}':
        return Token::kEndObject;
      case ':':
        return Token::kNameSeparator;
      case ',':
        return Token::kValueSeparator;
      case 't':
        return scan_literal("true", Token::kTrue);
      case 'f':
        return scan_literal("false", Token::kFalse);
      case 'n':
        return scan_literal("null", Token::kNull);
      case '"':
        return scan_string();
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return scan_number(c);
      case '\0':  // the library stops at a NUL byte as at the end
      case kEnd:
        return Token::kEndOfInput;
      default:
        return lexer_error("invalid literal");
    }
  }

  // A byte order mark itself is refused before scanning; this is the library's check of a partial one.
  bool skip_byte_order_mark() {
    if (get() == 0xEF) return get() == 0xBB && get() == 0xBF;
    pos_ = 0;
    read_end_ = false;
    return true;
  }

  Token scan_literal(std::string_view word, Token type) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (get() != word[i]) return lexer_error("invalid literal");
    }
    return type;
  }

  Token scan_string() {
    token_start_ = pos_ - 1;
    while (true) {
      pos_ = plain_run_end(text_, pos_);
      const int c = get();
      if (c == '"') return Token::kString;
      if (c == kEnd) return lexer_error("invalid string: missing closing quote");
      if (c == '\\') {
        if (const char* error = scan_escape()) return lexer_error(error);
      } else if (c < 0x20) {
        return lexer_error(control_character_error(c));
      } else if (!scan_continuation_bytes(c)) {
        return lexer_error("invalid string: ill-formed UTF-8 byte");
      }
    }
  }

  // After a backslash; the error message, or nullptr.
  const char* scan_escape() {
    constexpr const char* kFourHexDigits = "invalid string: '\\u' must be followed by 4 hex digits";
    constexpr const char* kLowSurrogateMissing =
        "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
    switch (get()) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return nullptr;
      case 'u':
        break;
      default:
        return "invalid string: forbidden character after backslash";
    }
    const int first = scan_code_unit();
    if (first < 0) return kFourHexDigits;
    if (first >= 0xDC00 && first <= 0xDFFF)
      return "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
    if (first < 0xD800 || first > 0xDBFF) return nullptr;
    if (get() != '\\' || get() != 'u') return kLowSurrogateMissing;
    const int second = scan_code_unit();
    if (second < 0) return kFourHexDigits;
    if (second < 0xDC00 || second > 0xDFFF) return kLowSurrogateMissing;
    return nullptr;
  }

  // The four hex digits after \u, or -1 at the first byte that is not one (that byte is read).
  int scan_code_unit() {
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(get());
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // The rest of a multi-byte character led by `lead`; false at the first byte out of range (read).
  bool scan_continuation_bytes(int lead) {
    const ContinuationRanges expected = continuation_ranges(lead);
    if (expected.count == 0) return false;
    for (int i = 0; i < expected.count; ++i) {
      const int c = get();
      if (c < expected.ranges[i].first || c > expected.ranges[i].second) return false;
    }
    return true;
  }

  void skip_digits() {
    while (is_digit(peek())) ++pos_;
  }

  Token scan_number(int first) {
    token_start_ = pos_ - 1;
    Token type = Token::kUnsigned;
    int c = first;
    if (c == '-') {
      type = Token::kInteger;
      c = get();
      if (!is_digit(c)) return lexer_error("invalid number; expected digit after '-'");
    }
    if (c != '0') skip_digits();
    c = get();
    if (c == '.') {
      type = Token::kFloat;
      if (!is_digit(get())) return lexer_error("invalid number; expected digit after '.'");
      skip_digits();
      c = get();
    }
    if (c == 'e' || c == 'E') {
      type = Token::kFloat;
      c = get();
      if (c == '+' || c == '-') {
        if (!is_digit(get())) return lexer_error("invalid number; expected digit after exponent sign");
      } else if (!is_digit(c)) {
        return lexer_error("invalid number; expected '+', '-', or digit after exponent");
      }
      skip_digits();
      c = get();
    }
    unget(c);
    return type;
  }

  std::string position() const {
    const std::string_view read = text_.substr(0, pos_);
    const std::size_t lines = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    const std::size_t line_start = lines == 0 ? 0 : read.rfind('\n') + 1;
    const std::size_t column = line_feed_unread_ ? 0 : pos_ - line_start + (read_end_ ? 1 : 0);
    return "line " + std::to_string(lines + 1) + ", column " + std::to_string(column);
  }

  std::string syntax_error(Token expected, std::string_view context) const {
    std::string message = "parse error at " + position() + ": syntax error while parsing ";
    message += context;
    message += " - ";
    if (token_ == Token::kParseError) {
      message += lexer_error_;
      message += "; last read: '";
      message += shortened_token(window());
      message += '\'';
    } else {
      message += "unexpected ";
      message += token_name(token_);
    }
    if (expected != Token::kUninitialized) {
      message += "; expected ";
      message += token_name(expected);
    }
    return utf8::sanitized(message);
  }

  static std::string nesting_error() {
    return "parse error: nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels";
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool read_end_ = false;
  bool line_feed_unread_ = false;  // a number ended at a line feed, and no token was scanned since
  bool started_ = false;
  std::size_t token_start_ = 0;
  Token token_ = Token::kUninitialized;
  const char* lexer_error_ = "";
};

}  // namespace

std::optional<std::string> find_strict_json_error(std::string_view text) {
  return StrictJsonScanner(text).first_error();
}

}  // namespace quorvel
