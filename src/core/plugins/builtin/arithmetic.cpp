#include "core/plugins/builtin/arithmetic.h"

#include <cstdio>
#include <vector>

#include "core/plugins/builtin/python_number.h"
#include "core/util/python_repr.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

// Python's own limit, which also keeps the parser's recursion shallow.
constexpr int kMaxNestedParentheses = 200;

enum class TokenKind {
  kNumber,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kDoubleSlash,
  kPercent,
  kDoubleStar,
  kOpen,
  kClose,
  kEnd
};

struct Token {
  TokenKind kind;
  std::string_view text;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_name_char(char c) {
  return is_digit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// Characters of Python operators this evaluator does not offer (comparisons, bitwise, matrix).
bool is_other_operator_char(char c) {
  return std::string_view("<>=!^&|~@").find(c) != std::string_view::npos;
}

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}

// Returns the end of the number literal that starts at `start`.
std::size_t scan_number(std::string_view text, std::size_t start) {
  std::size_t pos = skip_digits(text, start);
  bool integer = true;
  if (pos < text.size() && text[pos] == '.') {
    pos = skip_digits(text, pos + 1);
    integer = false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    std::size_t exponent = pos + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    if (exponent >= text.size() || !is_digit(text[exponent]))
      throw ArithmeticError("invalid decimal literal");
    pos = skip_digits(text, exponent);
    integer = false;
  }
  if (pos < text.size() && is_name_char(text[pos])) throw ArithmeticError("invalid decimal literal");
  const std::string_view literal = text.substr(start, pos - start);
  if (integer && literal.size() > 1 && literal[0] == '0' &&
      literal.find_first_not_of('0') != std::string_view::npos) {
    throw ArithmeticError("leading zeros in decimal integer literals are not permitted");
  }
  return pos;
}

[[noreturn]] void reject_character(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  if (is_name_char(c)) {
    std::size_t end = pos;
    while (end < text.size() && is_name_char(text[end])) ++end;
    throw ArithmeticError("name '" + std::string(text.substr(pos, end - pos)) + "' is not allowed");
  }
  if (is_other_operator_char(c)) {
    std::size_t end = pos;
    while (end < text.size() && is_other_operator_char(text[end])) ++end;
    throw ArithmeticError("unsupported operator '" + std::string(text.substr(pos, end - pos)) + "'");
  }
  std::size_t next = pos;
  const char32_t code_point = utf8::decode_next(text, next);
  if (code_point > 0x20 && code_point < 0x7F) {
    throw ArithmeticError("invalid syntax: unexpected '" + std::string(1, c) + "'");
  }
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(code_point));
  throw ArithmeticError("invalid character " + python_quote(utf8::encode(code_point)) + " (" + code + ")");
}

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  const auto add = [&](TokenKind kind, std::size_t length) {
    tokens.push_back({kind, text.substr(pos, length)});
    pos += length;
  };
  while (pos < text.size()) {
    const char c = text[pos];
    const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
    if (is_space(c)) {
      ++pos;
    } else if (is_digit(c) || (c == '.' && is_digit(next))) {
      add(TokenKind::kNumber, scan_number(text, pos) - pos);
    } else if (c == '*') {
      next == '*' ? add(TokenKind::kDoubleStar, 2) : add(TokenKind::kStar, 1);
    } else if (c == '/') {
      next == '/' ? add(TokenKind::kDoubleSlash, 2) : add(TokenKind::kSlash, 1);
    } else if (c == '+') {
      add(TokenKind::kPlus, 1);
    } else if (c == '-') {
      add(TokenKind::kMinus, 1);
    } else if (c == '%') {
      add(TokenKind::kPercent, 1);
    } else if (c == '(') {
      add(TokenKind::kOpen, 1);
    } else if (c == ')') {
      add(TokenKind::kClose, 1);
    } else {
      reject_character(text, pos);
    }
  }
  tokens.push_back({TokenKind::kEnd, {}});
  return tokens;
}

// One step of the postfix program the parser produces. Parsing the whole expression before
// evaluating any of it means a malformed expression computes nothing.
struct Instruction {
  enum class Kind { kPush, kNegate, kApply };
  Kind kind;
  BinaryOperator op = BinaryOperator::kAdd;
  PythonNumber number;
};

// Recursive descent over Python's expression grammar, restricted to arithmetic:
//   sum    := term (("+" | "-") term)*
//   term   := factor (("*" | "/" | "//" | "%") factor)*
//   factor := ("+" | "-")* power
//   power  := primary ("**" factor)?
//   primary:= number | "(" sum ")"
// Only parentheses recurse; chains of operators and signs are loops, so deep input cannot exhaust
// the stack.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::vector<Instruction> parse() {
    if (peek().kind == TokenKind::kEnd) throw ArithmeticError("invalid syntax: empty expression");
    parse_sum();
    if (peek().kind == TokenKind::kClose) throw ArithmeticError("unmatched ')'");
    if (peek().kind != TokenKind::kEnd) throw unexpected(peek());
    return std::move(program_);
  }

 private:
  const Token& peek() const { return tokens_[pos_]; }
  const Token& take() { return tokens_[pos_++]; }

  static ArithmeticError unexpected(const Token& token) {
    if (token.kind == TokenKind::kEnd) return ArithmeticError("invalid syntax: incomplete expression");
    return ArithmeticError("invalid syntax: unexpected '" + std::string(token.text) + "'");
  }

  void emit_apply(BinaryOperator op) { program_.push_back({Instruction::Kind::kApply, op, {}}); }
  void emit_negate() { program_.push_back({Instruction::Kind::kNegate, {}, {}}); }

  void parse_sum() {
    parse_term();
    while (peek().kind == TokenKind::kPlus || peek().kind == TokenKind::kMinus) {
      const BinaryOperator op =
          take().kind == TokenKind::kPlus ? BinaryOperator::kAdd : BinaryOperator::kSubtract;
      parse_term();
      emit_apply(op);
    }
  }

  void parse_term() {
    parse_factor();
    for (;;) {
      BinaryOperator op;
      switch (peek().kind) {
        case TokenKind::kStar:
          op = BinaryOperator::kMultiply;
          break;
        case TokenKind::kSlash:
          op = BinaryOperator::kTrueDivide;
          break;
        case TokenKind::kDoubleSlash:
          op = BinaryOperator::kFloorDivide;
          break;
        case TokenKind::kPercent:
          op = BinaryOperator::kModulo;
          break;
        default:
          return;
      }
      take();
      parse_factor();
      emit_apply(op);
    }
  }

  // Consumes a run of unary signs; true when they negate.
  bool take_signs() {
    bool negative = false;
    while (peek().kind == TokenKind::kPlus || peek().kind == TokenKind::kMinus) {
      negative ^= take().kind == TokenKind::kMinus;
    }
    return negative;
  }

  void parse_factor() {
    const bool negative = take_signs();
    parse_power();
    if (negative) emit_negate();
  }

  // a ** -b ** c is a ** (-(b ** c)): operands are emitted left to right, and the signs and powers
  // from the right end back.
  void parse_power() {
    parse_primary();
    std::vector<bool> exponent_negated;
    while (peek().kind == TokenKind::kDoubleStar) {
      take();
      exponent_negated.push_back(take_signs());
      parse_primary();
    }
    for (auto negated = exponent_negated.rbegin(); negated != exponent_negated.rend(); ++negated) {
      if (*negated) emit_negate();
      emit_apply(BinaryOperator::kPower);
    }
  }

  void parse_primary() {
    const Token& token = take();
    if (token.kind == TokenKind::kNumber) {
      program_.push_back({Instruction::Kind::kPush, {}, number_from_literal(token.text)});
      return;
    }
    if (token.kind != TokenKind::kOpen) throw unexpected(token);
    if (++depth_ > kMaxNestedParentheses) throw ArithmeticError("too many nested parentheses");
    parse_sum();
    if (peek().kind == TokenKind::kEnd) throw ArithmeticError("'(' was never closed");
    if (peek().kind != TokenKind::kClose) throw unexpected(peek());
    take();
    --depth_;
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::vector<Instruction> program_;
};

PythonNumber run(const std::vector<Instruction>& program) {
  std::vector<PythonNumber> stack;
  for (const Instruction& instruction : program) {
    switch (instruction.kind) {
      case Instruction::Kind::kPush:
        stack.push_back(instruction.number);
        break;
      case Instruction::Kind::kNegate:
        stack.back() = negate(stack.back());
        break;
      case Instruction::Kind::kApply: {
        const PythonNumber right = std::move(stack.back());
        stack.pop_back();
        stack.back() = apply_operator(instruction.op, stack.back(), right);
        break;
      }
    }
  }
  return stack.back();
}

}  // namespace

std::string evaluate_arithmetic(std::string_view expression) {
  return format_number(run(Parser(tokenize(expression)).parse()));
}

}  // namespace quorvel
