#include "core/util/big_int.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvel {

namespace {

using Limbs = std::vector<std::uint32_t>;

constexpr std::uint64_t kLimbBase = std::uint64_t{1} << 32;
constexpr std::uint32_t kDecimalChunk = 1'000'000'000;  // the largest power of ten in a limb
constexpr std::size_t kDecimalChunkDigits = 9;

void trim(Limbs& limbs) {
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
}

int compare_magnitudes(const Limbs& a, const Limbs& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

Limbs add_magnitudes(const Limbs& a, const Limbs& b) {
  const Limbs& longer = a.size() >= b.size() ? a : b;
  const Limbs& shorter = a.size() >= b.size() ? b : a;
  Limbs sum(longer.size() + 1);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < longer.size(); ++i) {
    const std::uint64_t digit = std::uint64_t{longer[i]} + (i < shorter.size() ? shorter[i] : 0) + carry;
    sum[i] = static_cast<std::uint32_t>(digit);
    carry = digit >> 32;
  }
  sum[longer.size()] = static_cast<std::uint32_t>(carry);
  trim(sum);
  return sum;
}

// Requires |a| >= |b|.
Limbs subtract_magnitudes(const Limbs& a, const Limbs& b) {
  Limbs difference(a.size());
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint64_t digit = std::uint64_t{a[i]} - (i < b.size() ? b[i] : 0) - borrow;
    difference[i] = static_cast<std::uint32_t>(digit);
    borrow = digit >> 63;  // a wrapped (negative) digit has its top bit set
  }
  trim(difference);
  return difference;
}

Limbs multiply_magnitudes(const Limbs& a, const Limbs& b) {
  if (a.empty() || b.empty()) return {};
  Limbs product(a.size() + b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      const std::uint64_t digit = std::uint64_t{a[i]} * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint32_t>(digit);
      carry = digit >> 32;
    }
    product[i + b.size()] = static_cast<std::uint32_t>(carry);
  }
  trim(product);
  return product;
}

// Divides in place and returns the remainder.
std::uint32_t divide_by_limb(Limbs& limbs, std::uint32_t divisor) {
  std::uint64_t remainder = 0;
  for (std::size_t i = limbs.size(); i-- > 0;) {
    const std::uint64_t current = (remainder << 32) | limbs[i];
    limbs[i] = static_cast<std::uint32_t>(current / divisor);
    remainder = current % divisor;
  }
  trim(limbs);
  return static_cast<std::uint32_t>(remainder);
}

void multiply_add_limb(Limbs& limbs, std::uint32_t factor, std::uint32_t addend) {
  std::uint64_t carry = addend;
  for (std::uint32_t& limb : limbs) {
    const std::uint64_t digit = std::uint64_t{limb} * factor + carry;
    limb = static_cast<std::uint32_t>(digit);
    carry = digit >> 32;
  }
  if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
}

Limbs shifted_left(const Limbs& limbs, std::uint64_t bits) {
  if (limbs.empty()) return {};
  const std::size_t whole = bits / 32;
  const unsigned part = bits % 32;
  Limbs shifted(whole + limbs.size() + 1);
  for (std::size_t i = 0; i < limbs.size(); ++i) {
    const std::uint64_t moved = std::uint64_t{limbs[i]} << part;
    shifted[whole + i] |= static_cast<std::uint32_t>(moved);
    shifted[whole + i + 1] |= static_cast<std::uint32_t>(moved >> 32);
  }
  trim(shifted);
  return shifted;
}

// Knuth's algorithm D for a divisor of two or more limbs and a dividend at least as long.
std::pair<Limbs, Limbs> long_divide(const Limbs& dividend, const Limbs& divisor) {
  const std::size_t m = dividend.size();
  const std::size_t n = divisor.size();
  // Normalising so the divisor's top bit is set keeps each estimated quotient digit at most 2 too high.
  const unsigned shift = static_cast<unsigned>(std::countl_zero(divisor.back()));
  Limbs v(n);
  for (std::size_t i = n - 1; i > 0; --i) {
    v[i] = static_cast<std::uint32_t>((std::uint64_t{divisor[i]} << shift) |
                                      (std::uint64_t{divisor[i - 1]} >> (32 - shift)));
  }
  v[0] = divisor[0] << shift;
  Limbs u(m + 1);
  u[m] = static_cast<std::uint32_t>(std::uint64_t{dividend[m - 1]} >> (32 - shift));
  for (std::size_t i = m - 1; i > 0; --i) {
    u[i] = static_cast<std::uint32_t>((std::uint64_t{dividend[i]} << shift) |
                                      (std::uint64_t{dividend[i - 1]} >> (32 - shift)));
  }
  u[0] = dividend[0] << shift;

  Limbs quotient(m - n + 1);
  for (std::size_t j = m - n + 1; j-- > 0;) {
    const std::uint64_t top = (std::uint64_t{u[j + n]} << 32) | u[j + n - 1];
    std::uint64_t q_hat = top / v[n - 1];
    std::uint64_t r_hat = top % v[n - 1];
    while (q_hat >= kLimbBase || q_hat * v[n - 2] > ((r_hat << 32) | u[j + n - 2])) {
      --q_hat;
      r_hat += v[n - 1];
      if (r_hat >= kLimbBase) break;
    }
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t product = q_hat * v[i];
      const std::int64_t digit =
          static_cast<std::int64_t>(u[i + j]) - borrow - static_cast<std::int64_t>(product & 0xFFFFFFFFU);
      u[i + j] = static_cast<std::uint32_t>(digit);
      borrow = static_cast<std::int64_t>(product >> 32) - (digit >> 32);
    }
    const std::int64_t top_digit = static_cast<std::int64_t>(u[j + n]) - borrow;
    u[j + n] = static_cast<std::uint32_t>(top_digit);
    if (top_digit < 0) {
      // The estimate was one too high: add the divisor back once.
      --q_hat;
      std::uint64_t carry = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t digit = std::uint64_t{u[i + j]} + v[i] + carry;
        u[i + j] = static_cast<std::uint32_t>(digit);
        carry = digit >> 32;
      }
      u[j + n] = static_cast<std::uint32_t>(std::uint64_t{u[j + n]} + carry);
    }
    quotient[j] = static_cast<std::uint32_t>(q_hat);
  }
  Limbs remainder(n);
  for (std::size_t i = 0; i < n; ++i) {
    remainder[i] = static_cast<std::uint32_t>((std::uint64_t{u[i]} >> shift) |
                                              (std::uint64_t{u[i + 1]} << (32 - shift)));
  }
  trim(quotient);
  trim(remainder);
  return {quotient, remainder};
}

std::pair<Limbs, Limbs> divmod_magnitudes(const Limbs& dividend, const Limbs& divisor) {
  if (compare_magnitudes(dividend, divisor) < 0) return {{}, dividend};
  if (divisor.size() == 1) {
    Limbs quotient = dividend;
    const std::uint32_t remainder = divide_by_limb(quotient, divisor[0]);
    return {quotient, remainder == 0 ? Limbs{} : Limbs{remainder}};
  }
  return long_divide(dividend, divisor);
}

std::uint64_t bit_length_of(const Limbs& limbs) {
  if (limbs.empty()) return 0;
  return (limbs.size() - 1) * 32 + static_cast<std::uint64_t>(std::bit_width(limbs.back()));
}

std::uint64_t low_u64(const Limbs& limbs) {
  std::uint64_t value = 0;
  if (!limbs.empty()) value = limbs[0];
  if (limbs.size() > 1) value |= std::uint64_t{limbs[1]} << 32;
  return value;
}

}  // namespace

BigInt::BigInt(bool negative, Limbs limbs) : limbs_(std::move(limbs)) {
  trim(limbs_);
  negative_ = negative && !limbs_.empty();
}

BigInt::BigInt(std::int64_t value) {
  negative_ = value < 0;
  std::uint64_t magnitude =
      negative_ ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  while (magnitude != 0) {
    limbs_.push_back(static_cast<std::uint32_t>(magnitude));
    magnitude >>= 32;
  }
}

BigInt BigInt::from_decimal(std::string_view digits) {
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw std::invalid_argument("not a decimal integer");
  }
  Limbs limbs;
  std::size_t pos = 0;
  // A first chunk of len % 9 digits keeps every following chunk exactly 9 digits long.
  std::size_t chunk = digits.size() % kDecimalChunkDigits;
  if (chunk == 0) chunk = kDecimalChunkDigits;
  while (pos < digits.size()) {
    std::uint32_t value = 0;
    std::uint32_t scale = 1;
    for (std::size_t i = 0; i < chunk; ++i) {
      value = value * 10 + static_cast<std::uint32_t>(digits[pos + i] - '0');
      scale *= 10;
    }
    multiply_add_limb(limbs, scale, value);
    pos += chunk;
    chunk = kDecimalChunkDigits;
  }
  return BigInt(false, std::move(limbs));
}

std::string BigInt::to_decimal() const {
  if (limbs_.empty()) return "0";
  std::vector<std::uint32_t> chunks;  // least significant first
  Limbs rest = limbs_;
  while (!rest.empty()) chunks.push_back(divide_by_limb(rest, kDecimalChunk));
  std::string text = negative_ ? "-" : "";
  text += std::to_string(chunks.back());
  for (std::size_t i = chunks.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(chunks[i]);
    text.append(kDecimalChunkDigits - part.size(), '0');
    text += part;
  }
  return text;
}

std::uint64_t BigInt::bit_length() const {
  return bit_length_of(limbs_);
}

std::optional<std::uint64_t> BigInt::magnitude_u64() const {
  if (limbs_.size() > 2) return std::nullopt;
  return low_u64(limbs_);
}

double BigInt::to_double() const {
  const std::uint64_t bits = bit_length();
  double magnitude = 0.0;
  if (bits <= 64) {
    magnitude =
        static_cast<double>(low_u64(limbs_));  // the conversion itself rounds to nearest, ties to even
  } else {
    // The top 64 bits, with every lower bit folded into the last one: 11 bits below the double's
    // precision, so the conversion still sees whether the dropped part was zero, half or more.
    const std::uint64_t drop = bits - 64;
    Limbs rest = limbs_;
    const std::size_t whole = drop / 32;
    const unsigned part = drop % 32;
    bool sticky = false;
    for (std::size_t i = 0; i < whole; ++i) sticky = sticky || rest[i] != 0;
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(whole));
    sticky = sticky || (part != 0 && (rest[0] & ((1U << part) - 1U)) != 0);
    std::uint64_t top = low_u64(rest) >> part;
    if (part != 0 && rest.size() > 2) top |= std::uint64_t{rest[2]} << (64 - part);
    magnitude = std::ldexp(static_cast<double>(top | (sticky ? 1U : 0U)), static_cast<int>(drop));
  }
  return negative_ ? -magnitude : magnitude;
}

BigInt BigInt::operator-() const {
  return BigInt(!negative_, limbs_);
}

BigInt operator+(const BigInt& a, const BigInt& b) {
  if (a.negative_ == b.negative_) return BigInt(a.negative_, add_magnitudes(a.limbs_, b.limbs_));
  if (compare_magnitudes(a.limbs_, b.limbs_) >= 0) {
    return BigInt(a.negative_, subtract_magnitudes(a.limbs_, b.limbs_));
  }
  return BigInt(b.negative_, subtract_magnitudes(b.limbs_, a.limbs_));
}

BigInt operator-(const BigInt& a, const BigInt& b) {
  return a + (-b);
}

BigInt operator*(const BigInt& a, const BigInt& b) {
  return BigInt(a.negative_ != b.negative_, multiply_magnitudes(a.limbs_, b.limbs_));
}

std::pair<BigInt, BigInt> floor_divmod(const BigInt& dividend, const BigInt& divisor) {
  if (divisor.is_zero()) throw std::domain_error("integer division by zero");
  auto [quotient, remainder] = divmod_magnitudes(dividend.limbs_, divisor.limbs_);
  if (dividend.negative_ != divisor.negative_ && !remainder.empty()) {
    // Truncation rounded towards zero, which is up for a negative quotient: step down once.
    quotient = add_magnitudes(quotient, {1});
    remainder = subtract_magnitudes(divisor.limbs_, remainder);
  }
  return {BigInt(dividend.negative_ != divisor.negative_, std::move(quotient)),
          BigInt(divisor.negative_, std::move(remainder))};
}

double true_quotient(const BigInt& dividend, const BigInt& divisor) {
  if (divisor.is_zero()) throw std::domain_error("division by zero");
  const bool negative = dividend.negative_ != divisor.negative_;
  const double zero = negative ? -0.0 : 0.0;
  const double infinity =
      negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (dividend.is_zero()) return zero;
  const auto difference =
      static_cast<std::int64_t>(dividend.bit_length()) - static_cast<std::int64_t>(divisor.bit_length());
  if (difference > DBL_MAX_EXP) return infinity;
  if (difference < DBL_MIN_EXP - DBL_MANT_DIG - 1) return zero;

  // Scale so the integer quotient carries the double's precision plus two rounding bits (fewer
  // for a subnormal result), then round that integer once, to nearest with ties to even.
  const std::int64_t shift = std::max<std::int64_t>(difference, DBL_MIN_EXP) - DBL_MANT_DIG - 2;
  const Limbs numerator =
      shift <= 0 ? shifted_left(dividend.limbs_, static_cast<std::uint64_t>(-shift)) : dividend.limbs_;
  const Limbs denominator =
      shift > 0 ? shifted_left(divisor.limbs_, static_cast<std::uint64_t>(shift)) : divisor.limbs_;
  const auto [quotient, remainder] = divmod_magnitudes(numerator, denominator);
  std::uint64_t scaled = low_u64(quotient);
  const std::int64_t quotient_bits = std::bit_width(scaled);
  const std::int64_t extra_bits = std::max<std::int64_t>(quotient_bits, DBL_MIN_EXP - shift) - DBL_MANT_DIG;
  const std::uint64_t half = std::uint64_t{1} << (extra_bits - 1);
  scaled |= remainder.empty() ? 0U : 1U;
  if ((scaled & half) != 0 && (scaled & (3 * half - 1)) != 0) scaled += half;
  scaled &= ~(2 * half - 1);
  const double magnitude = std::ldexp(static_cast<double>(scaled), static_cast<int>(shift));
  if (std::isinf(magnitude)) return infinity;
  return negative ? -magnitude : magnitude;
}

BigInt BigInt::pow(std::uint64_t exponent) const {
  // Most significant bit first: every intermediate value divides the result, so none outgrows it.
  BigInt result(1);
  for (int bit = std::bit_width(exponent) - 1; bit >= 0; --bit) {
    result = result * result;
    if (((exponent >> bit) & 1U) != 0) result = result * *this;
  }
  return result;
}

}  // namespace quorvel
