#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// `bytes` in UTF-16 or UTF-32 as UTF-8, when `charset` (lower case, no blanks) names one of them:
// "utf-16", "utf-16le", "utf-16be", "utf-32", "utf-32le", "utf-32be", with or without the dash,
// or an underscore instead. Faults are replaced as Python's codecs do with errors='replace': one
// U+FFFD per bad unit, decoding on at the next unit, and one U+FFFD for a cut-off tail. The names
// without an order read a byte-order mark and otherwise take little-endian. Nothing for other
// charsets.
std::optional<std::string> decode_wide_unicode(std::string_view bytes, std::string_view charset);

}  // namespace quorvel
