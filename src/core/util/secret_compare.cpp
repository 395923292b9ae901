#include "core/util/secret_compare.h"

#include <cstddef>

namespace quorvel {

bool secrets_equal(std::string_view given, std::string_view expected) {
  // Every byte of `given` is compared with a byte of `expected` (cycled), and the length difference
  // is folded into the same accumulator, so neither a mismatch nor the length ends the loop early.
  volatile unsigned char difference = given.size() == expected.size() ? 0 : 1;
  const std::size_t expected_size = expected.size();
  for (std::size_t i = 0; i < given.size(); ++i) {
    const unsigned char expected_byte =
        expected_size == 0 ? 0 : static_cast<unsigned char>(expected[i % expected_size]);
    difference = difference | (static_cast<unsigned char>(given[i]) ^ expected_byte);
  }
  return difference == 0 && expected_size != 0;
}

}  // namespace quorvel
