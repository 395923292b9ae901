#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// A signed integer of any size. The algorithms are schoolbook (quadratic), so callers bound the
// sizes they let a computation reach.
class BigInt {
 public:
  BigInt() = default;
  explicit BigInt(std::int64_t value);

  // `digits` holds decimal digits only (no sign); anything else throws std::invalid_argument.
  static BigInt from_decimal(std::string_view digits);
  std::string to_decimal() const;

  bool is_zero() const { return limbs_.empty(); }
  bool is_negative() const { return negative_; }
  bool is_odd() const { return !limbs_.empty() && (limbs_[0] & 1U) != 0; }
  // Bits of the magnitude; 0 for zero.
  std::uint64_t bit_length() const;
  // The magnitude, when it fits in 64 bits.
  std::optional<std::uint64_t> magnitude_u64() const;
  // The nearest double, ties to even; an infinity when the value is beyond the double range.
  double to_double() const;

  BigInt operator-() const;
  friend BigInt operator+(const BigInt& a, const BigInt& b);
  friend BigInt operator-(const BigInt& a, const BigInt& b);
  friend BigInt operator*(const BigInt& a, const BigInt& b);
  friend bool operator==(const BigInt& a, const BigInt& b) = default;

  // The quotient rounded towards minus infinity and the remainder with the sign of the divisor.
  // The divisor must not be zero.
  friend std::pair<BigInt, BigInt> floor_divmod(const BigInt& dividend, const BigInt& divisor);
  // The nearest double to dividend / divisor, ties to even, computed without rounding either operand
  // first; an infinity when beyond the double range. The divisor must not be zero.
  friend double true_quotient(const BigInt& dividend, const BigInt& divisor);

  BigInt pow(std::uint64_t exponent) const;

 private:
  using Limbs = std::vector<std::uint32_t>;  // least significant first, no leading zero limbs

  BigInt(bool negative, Limbs limbs);

  bool negative_ = false;
  Limbs limbs_;
};

}  // namespace quorvel
