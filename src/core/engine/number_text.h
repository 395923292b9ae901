#pragma once

#include <cstdint>
#include <string_view>

#include "core/util/json.h"

// Integers typed as the JSON parser types them: unsigned when not negative, signed when negative.
namespace quorvel {

Json integer_json(std::uint64_t magnitude, bool negative);

// A run of ASCII decimal digits. A magnitude beyond 64 bits becomes the nearest double (infinity
// beyond the double range), as the JSON parser does with such numbers.
Json integer_json(std::string_view ascii_digits, bool negative);

}  // namespace quorvel
