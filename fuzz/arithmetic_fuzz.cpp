// The calculator on any expression: a result as Python prints it, or one of its two errors.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/plugins/builtin/arithmetic.h"
#include "fuzz_check.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::string result = evaluate_arithmetic(fuzz::as_text(data, size));
    fuzz::require(!result.empty(), "a result is never empty");
    fuzz::require_utf8(result, "the result is UTF-8");
  } catch (const DivisionByZeroError& error) {
    fuzz::require_utf8(error.what(), "the division error is UTF-8");
  } catch (const ArithmeticError& error) {
    fuzz::require_utf8(error.what(), "the error is UTF-8");
  }
  return 0;
}
