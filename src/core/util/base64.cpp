#include "core/util/base64.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr int kInvalid = -1;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_decoding_table() {
  std::array<int, 256> table{};
  table.fill(kInvalid);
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

std::string base64_encode(std::string_view bytes) {
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t bits = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) encoded.push_back(kAlphabet[(bits >> shift) & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t bits = byte(i) << 16;
    if (rest == 2) bits |= byte(i + 1) << 8;
    encoded.push_back(kAlphabet[(bits >> 18) & 0x3F]);
    encoded.push_back(kAlphabet[(bits >> 12) & 0x3F]);
    encoded.push_back(rest == 2 ? kAlphabet[(bits >> 6) & 0x3F] : '=');
    encoded.push_back('=');
  }
  return encoded;
}

}  // namespace quorvel
