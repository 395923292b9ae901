#pragma once

#include <optional>
#include <string_view>

#include "core/util/json.h"

namespace quorvel {

// The document of a text that keeps to the plain part of JSON a service's reply is made of: objects
// of a few dozen members, arrays, strings with valid UTF-8 and the escapes other than surrogate
// pairs, integers of at most 18 digits, true, false and null, a few dozen levels deep. Built exactly
// as the library would build it (a positive integer unsigned, a repeated key at its first position
// with its last value); nothing for any other text, which the caller leaves to the library: it reads
// numbers with a fraction or an exponent and words every error. The library's reader spends more on
// a short reply than the request that brought it.
std::optional<Json> parse_plain_json(std::string_view text);

}  // namespace quorvel
