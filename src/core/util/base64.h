#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Decodes standard base64 (RFC 4648, with padding). Throws std::invalid_argument on any character
// outside the alphabet or a length that cannot be whole.
std::string base64_decode(std::string_view encoded);
// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace quorvel
