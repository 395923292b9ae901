// A .docx as a user may attach it, built by anyone: the zip reader finds and inflates its document
// part within the bound, and the WordprocessingML reader turns any bytes into text. Whatever comes
// out is valid UTF-8; a failure always says why.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/engine/document_text.h"
#include "core/engine/zip_entry.h"
#include "fuzz_check.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = fuzz::as_text(data, size);
  const DocumentText text = docx_text(raw);
  if (text.extracted) {
    fuzz::require_utf8(text.text, "the text is UTF-8");
  } else {
    fuzz::require(!text.failure.empty(), "a failure says why");
    fuzz::require_utf8(text.failure, "the reason is UTF-8");
  }
  const ZipEntryRead read = read_zip_entry(raw, "word/document.xml", 1 << 20);
  fuzz::require(read.bytes.size() <= (1 << 20), "inflation stops at the bound");
  (void)wordprocessing_text(raw);
  return 0;
}
