// The fast error scan of strict JSON against the JSON library itself: on every text both must agree
// whether it parses, and on the first error's message byte for byte; a parsed text must give the
// same document either way.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/wire/strict_json.h"
#include "fuzz_check.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const StrictJsonResult fast = parse_strict_json(text);
  const StrictJsonResult library = parse_strict_json_by_library(text);
  if (fast.error != library.error) {
    std::fprintf(stderr, "scanner: %s\nlibrary: %s\n", fast.error.c_str(), library.error.c_str());
  }
  fuzz::require(fast.error == library.error, "the scanner words the first error as the library does");
  fuzz::require(fast.value.has_value() == library.value.has_value(), "both parse the same texts");
  if (fast.value) fuzz::require(*fast.value == *library.value, "both build the same document");
  return 0;
}
