// The fast readers and writer of plain JSON against the library they stand in for: a document the
// fast reader builds is the one the library builds from the same text, and compact text written
// without the library is byte for byte the library's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/json.h"
#include "core/wire/plain_json.h"
#include "fuzz_check.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::optional<Json> plain = parse_plain_json(text);
  Json library;
  bool library_read = true;
  try {
    library = Json::parse(text);
  } catch (const Json::exception&) {
    library_read = false;
  }
  if (plain) {
    fuzz::require(library_read, "what the fast reader takes, the library takes");
    fuzz::require(*plain == library, "the same document as the library's");
    fuzz::require(plain->dump() == library.dump(), "the same kinds and member order as the library's");
  }
  if (library_read) {
    std::string expected;
    bool dumpable = true;
    try {
      expected = library.dump();
    } catch (const Json::exception&) {
      dumpable = false;
    }
    if (dumpable) fuzz::require(to_json_text(library) == expected, "compact text is the library's");
  }
  return 0;
}
