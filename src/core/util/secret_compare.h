#pragma once

#include <string_view>

namespace quorvel {

// Compares a typed secret with the expected one byte by byte (UTF-8). The time taken depends only on
// the length of `given`, never on where the texts differ nor on the expected length.
bool secrets_equal(std::string_view given, std::string_view expected);

}  // namespace quorvel
