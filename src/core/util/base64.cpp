#include "core/util/base64.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr int kInvalid = -1;

constexpr std::array<int, 256> make_decoding_table() {
  std::array<int, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return table;
}

constexpr std::array<int, 256> kDecoding = make_decoding_table();

}  // namespace

std::string base64_decode(std::string_view encoded) {
  if (encoded.size() % 4 != 0) throw std::invalid_argument("base64 text length is not a multiple of 4");
  std::size_t padding = 0;
  if (!encoded.empty() && encoded.back() == '=') {
    ++padding;
    if (encoded[encoded.size() - 2] == '=') ++padding;
  }

  std::string decoded;
  decoded.reserve(encoded.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  const std::size_t data_length = encoded.size() - padding;
  for (std::size_t i = 0; i < data_length; ++i) {
    const int value = kDecoding[static_cast<unsigned char>(encoded[i])];
    if (value == kInvalid) throw std::invalid_argument("invalid character in base64 text");
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      decoded.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return decoded;
}

}  // namespace quorvel
