#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The syntax of single Markdown lines, as far as a drawing that goes line by line needs it.
namespace quorvel::cli {

std::string_view trimmed(std::string_view text);
bool is_blank(std::string_view line);
// Leading white space in columns (a tab to the next multiple of 4); `rest` gets the rest of the line.
std::size_t indent_of(std::string_view line, std::string_view& rest);
bool is_digit(char c);
// A thematic break: three or more of one of "-", "*", "_", spaces between allowed.
bool is_rule(std::string_view rest);
// "#"… of an ATX heading: its level and its text, closing hashes taken off.
std::optional<std::pair<int, std::string_view>> heading(std::string_view rest);
// A list marker ("-", "+", "*" or a number with "." or ")", then white space or the line's end) and
// the item's text.
std::optional<std::pair<std::string, std::string_view>> list_marker(std::string_view rest);

}  // namespace quorvel::cli
