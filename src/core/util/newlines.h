#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// "\r\n" and a lone "\r" read as "\n", as Python's universal newlines read them.
std::string with_universal_newlines(std::string_view text);

}  // namespace quorvel
