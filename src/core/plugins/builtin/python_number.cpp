/*
 * Evaluates arithmetic with Python's rules on numbers that are either exact big integers or
 * doubles. Two integers stay exact, except in true division and negative powers; if either operand
 * is a double, both are converted and the float rules apply. Size is limited in two places:
 * computed integers by their bits, decimal text by its digits when read or printed. Every refusal
 * is an exception, and no state is kept between calls.
 */
#include "core/plugins/builtin/python_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/plugins/builtin/arithmetic.h"
#include "core/util/python_repr.h"

namespace quorvel {

namespace {

// Applies to decimal text only; computed values are bounded separately by kMaxIntegerBits.
constexpr std::size_t kMaxIntegerDigits = 4300;
constexpr const char* kDigitLimitAdvice = "use sys.set_int_max_str_digits() to increase the limit";

[[noreturn]] void refuse_large_integer() {
  throw ArithmeticError("integer result too large: more than " + std::to_string(kMaxIntegerBits) + " bits");
}

BigInt checked(BigInt value) {
  if (value.bit_length() > kMaxIntegerBits) refuse_large_integer();
  return value;
}

double to_float(const PythonNumber& number) {
  if (const double* real = std::get_if<double>(&number)) return *real;
  const double converted = std::get<BigInt>(number).to_double();
  if (std::isinf(converted)) throw ArithmeticError("int too large to convert to float");
  return converted;
}

// Fractions and infinities are not odd: 2.5 leaves 0.5, and infinity leaves NaN, which equals
// nothing. Taking fabs first lets -3.0 count as odd.
bool is_odd_integer(double value) {
  return std::fmod(std::fabs(value), 2.0) == 1.0;
}

// Whether a literal that is out of the double range lies above it (rather than below): the decimal
// exponent of its first significant digit decides.
bool literal_overflows(std::string_view literal) {
  const std::size_t e_pos = literal.find_first_of("eE");
  const std::string_view mantissa = literal.substr(0, e_pos);
  long long exponent = 0;
  if (e_pos != std::string_view::npos) {
    std::string_view digits = literal.substr(e_pos + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing the long long.
    for (const char digit : digits) exponent = std::min(exponent * 10 + (digit - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  // Without a point, find returns npos and min puts the point just behind the last digit.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  // Power of ten of the first nonzero digit: 2 for "123", -3 for "0.001". So "0.001e400" sums to
  // 397 and overflows, while "123e-400" sums to -398 and underflows.
  const long long position =
      first < point ? static_cast<long long>(point - first) - 1 : -static_cast<long long>(first - point);
  return position + exponent > 0;
}

double float_from_literal(std::string_view literal) {
  double value = 0.0;
  // from_chars reads the same grammar as Python's float literals, rounds correctly, and ignores the locale.
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // from_chars leaves value untouched here and does not say which end was passed, so the literal
  // is examined: "1e999" gives infinity, "1e-999" gives 0.0.
  if (error == std::errc::result_out_of_range) {
    return literal_overflows(literal) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  // Stopping early is an error too: for "1e" the number ends before the "e".
  if (error != std::errc() || end != literal.data() + literal.size()) {
    throw ArithmeticError("invalid decimal literal");
  }
  return value;
}

double float_modulo(double x, double y) {
  if (y == 0.0) throw DivisionByZeroError("float modulo");
  double mod = std::fmod(x, y);
  if (mod != 0.0) {
    // fmod takes the sign of x, Python's % that of y. For -7 % 3, fmod gives -1, the signs differ,
    // and adding 3 gives 2.
    if ((y < 0.0) != (mod < 0.0)) mod += y;
  } else {
    mod = std::copysign(0.0, y);
  }
  return mod;
}

// CPython's floor division of floats: derived from fmod so that it agrees with % exactly, including
// the sign of a zero result.
double float_floor_divide(double x, double y) {
  if (y == 0.0) throw DivisionByZeroError("float floor division by zero");
  double mod = std::fmod(x, y);
  double quotient = (x - mod) / y;
  // For -7 // 3 the remainder is -1 and the quotient -2; the differing signs lower it to -3.
  if (mod != 0.0 && (y < 0.0) != (mod < 0.0)) quotient -= 1.0;
  if (quotient == 0.0) return std::copysign(0.0, x / y);
  double floored = std::floor(quotient);
  // The division may round to just below a whole number, where floor alone would land one too low.
  if (quotient - floored > 0.5) floored += 1.0;
  return floored;
}

// CPython's float power: the special cases are decided here, the platform pow does the rest.
double float_power(double base, double exponent) {
  // The order of these tests matters: a zero exponent gives 1.0 even for a NaN base, and a base of
  // 1.0 gives 1.0 even for a NaN exponent.
  if (exponent == 0.0) return 1.0;
  if (std::isnan(base)) return base;
  if (std::isnan(exponent)) return base == 1.0 ? 1.0 : exponent;
  if (std::isinf(exponent)) {
    const double magnitude = std::fabs(base);
    if (magnitude == 1.0) return 1.0;
    // Infinite when the power grows, zero when it shrinks: 2 to infinity and 0.5 to minus infinity
    // both grow.
    return (exponent > 0.0) == (magnitude > 1.0) ? std::fabs(exponent) : 0.0;
  }
  if (std::isinf(base)) {
    const bool odd = is_odd_integer(exponent);
    if (exponent > 0.0) return odd ? base : std::fabs(base);
    return odd ? std::copysign(0.0, base) : 0.0;
  }
  if (base == 0.0) {
    if (exponent < 0.0) throw DivisionByZeroError("0.0 cannot be raised to a negative power");
    // Returning base keeps the sign of zero: -0.0 cubed is -0.0, but squared it is 0.0.
    return is_odd_integer(exponent) ? base : 0.0;
  }
  if (base == 1.0) return 1.0;
  bool negate_result = false;
  if (base < 0.0) {
    // Python would answer with a complex number, which arithmetic here does not have.
    if (exponent != std::floor(exponent)) {
      throw ArithmeticError("negative number cannot be raised to a fractional power");
    }
    // The power is taken of the magnitude and the sign restored afterwards: -8.0 cubed becomes 8.0
    // cubed, negated because 3 is odd.
    base = -base;
    negate_result = is_odd_integer(exponent);
  }
  if (base == 1.0) return negate_result ? -1.0 : 1.0;
  const double result = std::pow(base, exponent);
  // Both operands are finite by now, so an infinite result can only mean overflow.
  if (std::isinf(result)) throw ArithmeticError("(34, 'Numerical result out of range')");
  return negate_result ? -result : result;
}

double float_operation(BinaryOperator op, double x, double y) {
  switch (op) {
    case BinaryOperator::kAdd:
      return x + y;
    case BinaryOperator::kSubtract:
      return x - y;
    case BinaryOperator::kMultiply:
      return x * y;
    case BinaryOperator::kTrueDivide:
      if (y == 0.0) throw DivisionByZeroError("float division by zero");
      return x / y;
    case BinaryOperator::kFloorDivide:
      return float_floor_divide(x, y);
    case BinaryOperator::kModulo:
      return float_modulo(x, y);
    case BinaryOperator::kPower:
      return float_power(x, y);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

PythonNumber int_power(const BigInt& base, const BigInt& exponent) {
  if (exponent.is_negative()) return float_power(to_float(base), to_float(exponent));
  if (exponent.is_zero()) return BigInt(1);
  // These bases must be settled before the estimate below: 1 and -1 have a bit length of 1, which
  // would make its divisor zero. They also allow exponents of any size.
  if (base.is_zero() || base == BigInt(1)) return base;
  if (base == BigInt(-1)) return exponent.is_odd() ? base : BigInt(1);
  // |base| >= 2, so the result has more than exponent * (bits - 1) bits: refuse before computing.
  const std::optional<std::uint64_t> small_exponent = exponent.magnitude_u64();
  // The estimate is a lower bound, so it refuses only what is certainly too large. Base 10 has 4
  // bits and counts as 3 per step; a result slightly over the limit gets through and is caught by
  // checked.
  if (!small_exponent || *small_exponent > kMaxIntegerBits / (base.bit_length() - 1)) refuse_large_integer();
  return checked(base.pow(*small_exponent));
}

PythonNumber int_operation(BinaryOperator op, const BigInt& a, const BigInt& b) {
  switch (op) {
    case BinaryOperator::kAdd:
      return checked(a + b);
    case BinaryOperator::kSubtract:
      return checked(a - b);
    case BinaryOperator::kMultiply:
      // A product has as many bits as both factors together, or one fewer: 3 * 3 takes 4 bits, 2 *
      // 2 takes 3. Above the limit plus one it is certainly too long and is not computed; at
      // exactly that sum, checked decides.
      if (a.bit_length() + b.bit_length() > kMaxIntegerBits + 1) refuse_large_integer();
      return checked(a * b);
    case BinaryOperator::kTrueDivide: {
      if (b.is_zero()) throw DivisionByZeroError("division by zero");
      // Works on the integers themselves, so operands too large for to_float can still have a
      // finite quotient.
      const double quotient = true_quotient(a, b);
      if (std::isinf(quotient)) throw ArithmeticError("integer division result too large for a float");
      return quotient;
    }
    case BinaryOperator::kFloorDivide:
      if (b.is_zero()) throw DivisionByZeroError("integer division or modulo by zero");
      // No checked is needed here or for the remainder: the quotient is never larger in magnitude
      // than a, and the remainder is smaller than b.
      return floor_divmod(a, b).first;
    case BinaryOperator::kModulo:
      if (b.is_zero()) throw DivisionByZeroError("integer modulo by zero");
      return floor_divmod(a, b).second;
    case BinaryOperator::kPower:
      return int_power(a, b);
  }
  return BigInt();
}

}  // namespace

// Any character other than a digit makes the literal a double: "10" stays exact, "10.0" and "1e1"
// do not. The digit limit is tested before conversion, and leading zeros count towards it.
PythonNumber number_from_literal(std::string_view literal) {
  if (literal.find_first_not_of("0123456789") != std::string_view::npos) return float_from_literal(literal);
  if (literal.size() > kMaxIntegerDigits) {
    throw ArithmeticError("Exceeds the limit (" + std::to_string(kMaxIntegerDigits) +
                          " digits) for integer string conversion: value has " +
                          std::to_string(literal.size()) + " digits; " + kDigitLimitAdvice);
  }
  return BigInt::from_decimal(literal);
}

PythonNumber apply_operator(BinaryOperator op, const PythonNumber& left, const PythonNumber& right) {
  const BigInt* left_int = std::get_if<BigInt>(&left);
  const BigInt* right_int = std::get_if<BigInt>(&right);
  if (left_int != nullptr && right_int != nullptr) return int_operation(op, *left_int, *right_int);
  return float_operation(op, to_float(left), to_float(right));
}

PythonNumber negate(const PythonNumber& value) {
  if (const double* real = std::get_if<double>(&value)) return -*real;
  return -std::get<BigInt>(value);
}

std::string format_number(const PythonNumber& value) {
  if (const double* real = std::get_if<double>(&value)) return python_float_repr(*real);
  const BigInt& integer = std::get<BigInt>(value);
  std::string text = integer.to_decimal();
  // The minus sign does not count as a digit, so a number and its negation are accepted or refused
  // alike.
  const std::size_t digits = text.size() - (integer.is_negative() ? 1 : 0);
  if (digits > kMaxIntegerDigits) {
    throw ArithmeticError("Exceeds the limit (" + std::to_string(kMaxIntegerDigits) +
                          " digits) for integer string conversion; " + kDigitLimitAdvice);
  }
  return text;
}

}  // namespace quorvel
