#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// `bytes` in the named charset ("gbk", "Big5", "ISO-8859-1", "windows-1252", "utf-8", ...) as
// UTF-8. Bytes that do not decode become U+FFFD; a charset nobody knows is read as UTF-8.
std::string decode_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace quorvel
