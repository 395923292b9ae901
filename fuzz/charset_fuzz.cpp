// Charset decoding of page bytes: the first byte picks a charset label as servers send them, the rest
// are the bytes. Whatever the bytes, the result is valid UTF-8.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/charset_decoding.h"
#include "fuzz_check.h"

using namespace quorvel;

namespace {

constexpr std::array<std::string_view, 20> kLabels = {
    "utf-8",    "UTF8",       "gbk",      "GB2312",       "gb18030",
    "Big5",     "ISO-8859-1", "latin1",   "windows-1252", "Shift_JIS",
    "EUC-JP",   "euc-kr",     "KOI8-R",   "utf-16",       "UTF-16LE",
    "utf-16be", "utf-32",     "UTF-32BE", "\"utf-32le\"", "x-unknown-charset"};

bool is_latin1(std::string_view label) {
  return label == "ISO-8859-1" || label == "latin1";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view label = kLabels[data[0] % kLabels.size()];
  const std::string_view bytes = fuzz::as_text(data + 1, size - 1);
  const std::string text = decode_to_utf8(bytes, label);
  fuzz::require_utf8(text, "decoded text is UTF-8");
  if (is_latin1(label)) {
    fuzz::require(utf8::code_point_count(text) == bytes.size(), "Latin-1 gives one character per byte");
  }
  return 0;
}
