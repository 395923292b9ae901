#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/util/big_int.h"

// Numbers and operators with Python's rules: exact ints, double-precision floats, and the int/float
// mixing, rounding, sign and error rules of CPython 3.11.
namespace quorvel {

using PythonNumber = std::variant<BigInt, double>;

enum class BinaryOperator { kAdd, kSubtract, kMultiply, kTrueDivide, kFloorDivide, kModulo, kPower };

// Ints are exact up to this size; an operation whose int result would be larger is refused, so a
// large power fails at once instead of computing for minutes. Python prints at most 4300 digits
// (about 14300 bits), which leaves room for intermediate values.
inline constexpr std::uint64_t kMaxIntegerBits = 65536;

// A decimal literal: digits with an optional fraction and exponent ("7", "2.5", ".5", "5.", "1e3").
// Digits alone make an int. Throws ArithmeticError for an int literal of more than 4300 digits.
PythonNumber number_from_literal(std::string_view literal);

// `left op right`. Throws DivisionByZeroError for a zero divisor or zero to a negative power, and
// ArithmeticError for an overflow, a negative base to a fractional power or an int beyond
// kMaxIntegerBits.
PythonNumber apply_operator(BinaryOperator op, const PythonNumber& left, const PythonNumber& right);
PythonNumber negate(const PythonNumber& value);

// str() of the number. Throws ArithmeticError for an int of more than 4300 digits, which Python 3.11
// refuses to convert.
std::string format_number(const PythonNumber& value);

}  // namespace quorvel
