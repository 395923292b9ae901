#pragma once

#include <string>
#include <string_view>

// Case in protocol names, header names, charset labels and the like: ASCII letters only, whatever
// the process locale says (the window sets the user's locale, under which std::tolower may also fold
// single bytes of a legacy charset).
namespace quorvel {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_starts_with_ignoring_case(std::string_view text, std::string_view prefix);

}  // namespace quorvel
