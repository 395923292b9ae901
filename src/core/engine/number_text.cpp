/*
 * Turns an integer, given as decimal digits or as magnitude and sign, into a JSON number, exact
 * where 64 bits hold it and a double otherwise.
 */
#include "core/engine/number_text.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace quorvel {

namespace {

constexpr std::uint64_t kMaxUnsigned = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMinSignedMagnitude = std::uint64_t{1} << 63;

double nearest_double(std::string_view ascii_digits) {
  double value = 0;
  const auto result = std::from_chars(ascii_digits.data(), ascii_digits.data() + ascii_digits.size(), value);
  // from_chars leaves value untouched on overflow, so without this a huge number would read as 0.
  if (result.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  return value;
}

}  // namespace

Json integer_json(std::uint64_t magnitude, bool negative) {
  if (!negative) return Json(magnitude);
  if (magnitude > kMinSignedMagnitude) return Json(-static_cast<double>(magnitude));
  // 2^63 itself has no positive int64 form to negate, so the minimum is given directly.
  if (magnitude == kMinSignedMagnitude) return Json(std::numeric_limits<std::int64_t>::min());
  return Json(-static_cast<std::int64_t>(magnitude));
}

Json integer_json(std::string_view ascii_digits, bool negative) {
  std::uint64_t magnitude = 0;
  for (const char digit : ascii_digits) {
    const auto digit_value = static_cast<std::uint64_t>(digit - '0');
    // Tested before multiplying, which would wrap. After 1844674407370955161 a digit 5 still fits,
    // while a 6 switches to double.
    if (magnitude > (kMaxUnsigned - digit_value) / 10) {
      const double value = nearest_double(ascii_digits);
      return Json(negative ? -value : value);
    }
    magnitude = magnitude * 10 + digit_value;
  }
  return integer_json(magnitude, negative);
}

}  // namespace quorvel
