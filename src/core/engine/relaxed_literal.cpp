#include "core/engine/relaxed_literal.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "core/engine/number_text.h"
#include "core/plugins/tool_error.h"
#include "core/util/newlines.h"
#include "core/util/ordered_object_builder.h"
#include "core/util/python_repr.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

// Thrown inside the reader for any text that is not a literal; never leaves this file.
struct NotALiteral {};

enum class Shape { kScalar, kList, kTuple, kDict };

// A value read, with what a dict key needs to know about it once it is JSON.
struct Literal {
  Json value;
  Shape shape = Shape::kScalar;
  std::string tuple_repr;  // tuples: the Python display form, "(1, 'a')"
  std::string unhashable;  // tuples: type name of the first list or dict inside, if any
};

Literal scalar(Json value) {
  return {std::move(value), Shape::kScalar, {}, {}};
}

std::string_view unhashable_type(const Literal& literal) {
  switch (literal.shape) {
    case Shape::kList:
      return "list";
    case Shape::kDict:
      return "dict";
    case Shape::kTuple:
      return literal.unhashable;
    case Shape::kScalar:
      break;
  }
  return {};
}

class TupleBuilder {
 public:
  void add(Literal item) {
    if (count_++ > 0) repr_ += ", ";
    if (unhashable_.empty()) unhashable_ = unhashable_type(item);
    // Once unhashable the tuple can never be a key, so its display form is not needed.
    if (unhashable_.empty()) repr_ += item.shape == Shape::kTuple ? item.tuple_repr : python_repr(item.value);
    items_.push_back(std::move(item.value));
  }

  Literal take() {
    repr_ += count_ == 1 ? ",)" : ")";
    return {std::move(items_), Shape::kTuple, std::move(repr_), std::move(unhashable_)};
  }

 private:
  Json items_ = Json::array();
  std::string repr_ = "(";
  std::string unhashable_;
  std::size_t count_ = 0;
};

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_name_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_quote(char c) {
  return c == '\'' || c == '"';
}

bool is_text_prefix(char c) {
  return c == 'u' || c == 'U' || c == 'r' || c == 'R';
}

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int radix_of(char prefix) {
  switch (prefix) {
    case 'x':
    case 'X':
      return 16;
    case 'o':
    case 'O':
      return 8;
    case 'b':
    case 'B':
      return 2;
    default:
      return 0;
  }
}

void append_code_point(std::string& out, char32_t code_point) {
  // Python keeps lone surrogates in its texts; UTF-8 cannot carry them.
  if (code_point >= 0xD800 && code_point <= 0xDFFF) code_point = utf8::kReplacement;
  utf8::append(out, code_point);
}

// The magnitude of a real written as digits, fraction digits and a decimal exponent; overflow gives
// infinity and underflow zero, as Python's float literals do.
double real_value(const std::string& whole, const std::string& fraction, std::string_view exponent_digits,
                  bool exponent_negative) {
  constexpr long kExponentCap = 100'000'000;  // far past the double range, small enough to add lengths to
  long exponent = 0;
  for (const char digit : exponent_digits) exponent = std::min(exponent * 10 + (digit - '0'), kExponentCap);
  if (exponent_negative) exponent = -exponent;
  const std::string text = (whole.empty() ? "0" : whole) + "." + (fraction.empty() ? "0" : fraction) + "e" +
                           std::to_string(exponent);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc::result_out_of_range) return value;
  const std::string digits = whole + fraction;
  const auto first_significant = static_cast<long>(digits.find_first_not_of('0'));
  const long scale = static_cast<long>(whole.size()) - first_significant - 1 + exponent;
  return scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Whether brackets, braces and parentheses nest deeper than the reader allows somewhere in `text`,
// counted outside texts and comments. On a literal the reader accepts, this sees the same brackets
// the reader sees; on any other text the answer does not matter, as the reader refuses it too. Lets a
// text that is too deep be refused before the reader descends 200 levels only to unwind them all.
bool nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (c == '(' || c == '[' || c == '{') {
      if (++depth > kMaxLiteralNesting) return true;
      ++pos;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) --depth;
      ++pos;
    } else if (c == '#') {
      const std::size_t line_end = text.find('\n', pos);
      pos = line_end == std::string_view::npos ? text.size() : line_end;
    } else if (is_quote(c)) {
      const bool triple = pos + 2 < text.size() && text[pos + 1] == c && text[pos + 2] == c;
      pos += triple ? 3 : 1;
      // A backslash always takes the next character along, in raw texts too.
      while (pos < text.size()) {
        if (text[pos] == '\\') {
          pos += 2;
        } else if (text[pos] == c &&
                   (!triple || (pos + 2 < text.size() && text[pos + 1] == c && text[pos + 2] == c))) {
          pos += triple ? 3 : 1;
          break;
        } else {
          ++pos;
        }
      }
    } else {
      ++pos;
    }
  }
  return false;
}

// Recursive descent; the recursion is bounded by kMaxLiteralNesting, never by the text length.
class LiteralReader {
 public:
  explicit LiteralReader(std::string_view text) : text_(text) {}

  Json read_document() {
    Literal literal = read_value(0);
    skip_blank();
    if (!at_end()) throw NotALiteral{};
    // Python builds dicts only after the whole text has been read, so syntax errors come first.
    if (!unhashable_key_.empty()) throw ToolError::type("unhashable type: '" + unhashable_key_ + "'");
    return std::move(literal.value);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // '\0' past the end; a NUL inside the text is never valid, so the two need no telling apart.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  void skip_blank() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\f' || c == '\n') {
        ++pos_;
      } else if (c == '#') {
        const std::size_t line_end = text_.find('\n', pos_);
        pos_ = line_end == std::string_view::npos ? text_.size() : line_end;
      } else {
        return;
      }
    }
  }

  void expect(char c) {
    if (peek() != c) throw NotALiteral{};
    ++pos_;
  }

  bool text_starts_here() const { return is_quote(peek()) || (is_text_prefix(peek()) && is_quote(peek(1))); }
  bool number_starts_here() const {
    return is_ascii_digit(peek()) || (peek() == '.' && is_ascii_digit(peek(1)));
  }

  Literal read_value(std::size_t depth) {
    skip_blank();
    switch (peek()) {
      case '[':
        return read_list(open_bracket(depth));
      case '(':
        return read_parenthesised(open_bracket(depth));
      case '{':
        return read_dict(open_bracket(depth));
      case '+':
      case '-':
        return scalar(read_signed_number());
      default:
        break;
    }
    if (text_starts_here()) return scalar(read_texts());
    if (number_starts_here()) return scalar(read_number(false));
    if (is_name_char(peek())) return scalar(read_word());
    throw NotALiteral{};
  }

  std::size_t open_bracket(std::size_t depth) {
    if (depth >= kMaxLiteralNesting) throw NotALiteral{};
    ++pos_;
    return depth + 1;
  }

  // Items separated by commas up to `close`, an optional trailing comma; the opening is consumed.
  template <class OnItem>
  void read_items(char close, std::size_t depth, OnItem on_item) {
    skip_blank();
    while (peek() != close) {
      on_item(read_value(depth));
      skip_blank();
      if (peek() == close) break;
      expect(',');
      skip_blank();
    }
    ++pos_;
  }

  Literal read_list(std::size_t depth) {
    Json items = Json::array();
    read_items(']', depth, [&items](Literal item) { items.push_back(std::move(item.value)); });
    return {std::move(items), Shape::kList, {}, {}};
  }

  // () is an empty tuple, (x) is x itself, (x,) and (x, y) are tuples.
  Literal read_parenthesised(std::size_t depth) {
    TupleBuilder tuple;
    skip_blank();
    if (peek() != ')') {
      Literal first = read_value(depth);
      skip_blank();
      if (peek() == ')') {
        ++pos_;
        return first;
      }
      expect(',');
      tuple.add(std::move(first));
      read_items(')', depth, [&tuple](Literal item) { tuple.add(std::move(item)); });
      return tuple.take();
    }
    ++pos_;
    return tuple.take();
  }

  Literal read_dict(std::size_t depth) {
    OrderedObjectBuilder members;
    skip_blank();
    while (peek() != '}') {
      Literal key = read_value(depth);
      skip_blank();
      expect(':');
      Literal value = read_value(depth);
      add_member(members, std::move(key), std::move(value.value));
      skip_blank();
      if (peek() == '}') break;
      expect(',');
      skip_blank();
    }
    ++pos_;
    return {members.take(), Shape::kDict, {}, {}};
  }

  void add_member(OrderedObjectBuilder& members, Literal key, Json value) {
    const std::string_view unhashable = unhashable_type(key);
    if (!unhashable.empty()) {
      if (unhashable_key_.empty()) unhashable_key_ = unhashable;
      return;
    }
    if (key.shape == Shape::kTuple) {
      members.set(std::move(key.tuple_repr), std::move(value));
    } else if (key.value.is_string()) {
      members.set(std::move(key.value.get_ref<std::string&>()), std::move(value));
    } else {
      members.set(python_repr(key.value), std::move(value));
    }
  }

  // One text, or several written next to each other, joined.
  std::string read_texts() {
    std::string text;
    do {
      read_one_text(text);
      skip_blank();
    } while (text_starts_here());
    return utf8::is_valid(text) ? text : utf8::sanitized(text);
  }

  void read_one_text(std::string& out) {
    bool raw = false;
    if (is_text_prefix(peek())) {
      raw = peek() == 'r' || peek() == 'R';
      ++pos_;
    }
    const char quote = peek();
    const bool triple = peek(1) == quote && peek(2) == quote;
    pos_ += triple ? 3 : 1;
    while (true) {
      append_plain_run(out, quote);
      if (at_end()) throw NotALiteral{};
      const char c = text_[pos_];
      if (c == quote && (!triple || (peek(1) == quote && peek(2) == quote))) {
        pos_ += triple ? 3 : 1;
        return;
      }
      if (c == '\\') {
        read_escape(out, raw);
        continue;
      }
      if (c == '\0' || (c == '\n' && !triple)) throw NotALiteral{};
      out.push_back(c);
      ++pos_;
    }
  }

  // Copies the characters from here up to the next one a text must look at (its quote, a backslash,
  // a NUL or a line feed) in one piece.
  void append_plain_run(std::string& out, char quote) {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == quote || c == '\\' || c == '\0' || c == '\n') break;
      ++pos_;
    }
    // A text that never ends is refused before its megabytes are copied.
    if (at_end()) throw NotALiteral{};
    out.append(text_.substr(start, pos_ - start));
  }

  void read_escape(std::string& out, bool raw) {
    const char next = peek(1);
    if (next == '\0') throw NotALiteral{};
    pos_ += 2;
    if (raw) {
      out.push_back('\\');
      out.push_back(next);
      return;
    }
    switch (next) {
      case '\n':
        return;
      case '\\':
      case '\'':
      case '"':
        out.push_back(next);
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'a':
        out.push_back('\a');
        return;
      case 'b':
        out.push_back('\b');
        return;
      case 'f':
        out.push_back('\f');
        return;
      case 'v':
        out.push_back('\v');
        return;
      case 'x':
        append_code_point(out, read_hex(2));
        return;
      case 'u':
        append_code_point(out, read_hex(4));
        return;
      case 'U': {
        const char32_t code_point = read_hex(8);
        if (code_point > 0x10FFFF) throw NotALiteral{};
        append_code_point(out, code_point);
        return;
      }
      case 'N':
        throw NotALiteral{};
      default:
        break;
    }
    if (next >= '0' && next <= '7') {
      char32_t code_point = static_cast<char32_t>(next - '0');
      for (int more = 0; more < 2 && peek() >= '0' && peek() <= '7'; ++more) {
        code_point = code_point * 8 + static_cast<char32_t>(text_[pos_++] - '0');
      }
      append_code_point(out, code_point);
      return;
    }
    // Unknown escapes stay as written; the character after the backslash is read as usual.
    out.push_back('\\');
    --pos_;
  }

  char32_t read_hex(int digits) {
    char32_t code_point = 0;
    for (int i = 0; i < digits; ++i) {
      const int value = hex_value(peek());
      if (value < 0) throw NotALiteral{};
      code_point = code_point * 16 + static_cast<char32_t>(value);
      ++pos_;
    }
    return code_point;
  }

  Json read_word() {
    const std::size_t start = pos_;
    while (is_name_char(peek())) ++pos_;
    const std::string_view word = text_.substr(start, pos_ - start);
    if (word == "True") return true;
    if (word == "False") return false;
    if (word == "None") return nullptr;
    throw NotALiteral{};
  }

  Json read_signed_number() {
    const bool negative = peek() == '-';
    ++pos_;
    skip_blank();
    if (!number_starts_here()) throw NotALiteral{};
    return read_number(negative);
  }

  Json read_number(bool negative) {
    if (peek() == '0' && radix_of(peek(1)) != 0) return read_radix_integer(radix_of(peek(1)), negative);
    const std::string whole = read_digit_group();
    std::string fraction;
    std::string exponent;
    bool exponent_negative = false;
    bool is_real = false;
    if (peek() == '.') {
      is_real = true;
      ++pos_;
      fraction = read_digit_group();
    }
    if (peek() == 'e' || peek() == 'E') {
      const std::size_t exponent_start = pos_++;
      if (peek() == '+' || peek() == '-') exponent_negative = peek() == '-';
      if (peek() == '+' || peek() == '-') ++pos_;
      exponent = read_digit_group();
      if (exponent.empty()) {
        pos_ = exponent_start;
      } else {
        is_real = true;
      }
    }
    // 1abc, 1_, 1__0, 1._5 and 1e alike: a number runs straight into a name.
    if (is_name_char(peek())) throw NotALiteral{};
    if (is_real) {
      const double magnitude = real_value(whole, fraction, exponent, exponent_negative);
      return Json(negative ? -magnitude : magnitude);
    }
    const bool leading_zero = whole.size() > 1 && whole[0] == '0';
    if (leading_zero && whole.find_first_not_of('0') != std::string::npos) throw NotALiteral{};
    return integer_json(whole, negative);
  }

  // Digits with single underscores between them; empty when no digit stands here.
  std::string read_digit_group() {
    std::string digits;
    while (is_ascii_digit(peek())) {
      digits.push_back(text_[pos_++]);
      if (peek() == '_' && is_ascii_digit(peek(1))) ++pos_;
    }
    return digits;
  }

  Json read_radix_integer(int radix, bool negative) {
    pos_ += 2;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t magnitude = 0;
    double approximate = 0;
    bool overflow = false;
    bool any_digit = false;
    while (true) {
      const std::size_t digit_at = peek() == '_' ? pos_ + 1 : pos_;
      const int digit = digit_at < text_.size() ? hex_value(text_[digit_at]) : -1;
      if (digit < 0 || digit >= radix) break;
      pos_ = digit_at + 1;
      any_digit = true;
      const auto value = static_cast<std::uint64_t>(digit);
      approximate = approximate * radix + digit;
      if (!overflow && magnitude > (kMax - value) / static_cast<std::uint64_t>(radix)) overflow = true;
      if (!overflow) magnitude = magnitude * static_cast<std::uint64_t>(radix) + value;
    }
    if (!any_digit || is_name_char(peek())) throw NotALiteral{};
    if (overflow) return Json(negative ? -approximate : approximate);
    return integer_json(magnitude, negative);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string unhashable_key_;
};

}  // namespace

std::optional<Json> parse_relaxed_literal(std::string_view text) {
  std::string line_feeds_only;
  if (text.find('\r') != std::string_view::npos) {
    // Python reads its source with universal newlines: CR LF and a lone CR are line feeds, in texts too.
    line_feeds_only = with_universal_newlines(text);
    text = line_feeds_only;
  }
  if (nests_too_deep(text)) return std::nullopt;
  try {
    return LiteralReader(text).read_document();
  } catch (const NotALiteral&) {
    return std::nullopt;
  }
}

}  // namespace quorvel
