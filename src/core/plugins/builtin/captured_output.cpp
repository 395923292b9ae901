#include "core/plugins/builtin/captured_output.h"

#include <string_view>

namespace quorvel {

namespace {

// The length of `bytes` without a UTF-8 sequence that the end cuts short. Bytes that could never
// start a sequence are left for the decoder to report.
std::size_t without_cut_sequence(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? size - back : size;
  }
  return size;
}

}  // namespace

std::string captured_output(std::string kept, bool cut) {
  if (cut) {
    kept.resize(without_cut_sequence(kept));
    kept += kOutputCutNote;
  }
  return kept;
}

}  // namespace quorvel
