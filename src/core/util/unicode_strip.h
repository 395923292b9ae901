#pragma once

#include <string_view>

namespace quorvel {

// `text` without white space at either end, as Unicode defines it (the ideographic space included):
// what Python's str.strip() leaves.
std::string_view unicode_strip(std::string_view text);

}  // namespace quorvel
