#include "markdown_lines.h"

namespace quorvel::cli {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_blank(std::string_view line) {
  return trimmed(line).empty();
}

std::size_t indent_of(std::string_view line, std::string_view& rest) {
  std::size_t columns = 0;
  std::size_t i = 0;
  for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i)
    columns = line[i] == '\t' ? (columns / 4 + 1) * 4 : columns + 1;
  rest = line.substr(i);
  return columns;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_rule(std::string_view rest) {
  if (rest.empty() || (rest[0] != '-' && rest[0] != '*' && rest[0] != '_')) return false;
  std::size_t marks = 0;
  for (const char c : rest) {
    if (c == rest[0]) {
      ++marks;
    } else if (c != ' ' && c != '\t') {
      return false;
    }
  }
  return marks >= 3;
}

std::optional<std::pair<int, std::string_view>> heading(std::string_view rest) {
  std::size_t level = 0;
  while (level < rest.size() && rest[level] == '#') ++level;
  if (level == 0 || level > 6) return std::nullopt;
  if (level < rest.size() && rest[level] != ' ' && rest[level] != '\t') return std::nullopt;
  std::string_view text = trimmed(rest.substr(level));
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '#') --end;
  if (end == 0 || text[end - 1] == ' ' || text[end - 1] == '\t') text = trimmed(text.substr(0, end));
  return std::make_pair(static_cast<int>(level), text);
}

std::optional<std::pair<std::string, std::string_view>> list_marker(std::string_view rest) {
  std::size_t length = 0;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+' || rest[0] == '*')) {
    length = 1;
  } else {
    while (length < rest.size() && length < 9 && is_digit(rest[length])) ++length;
    if (length == 0 || length == rest.size() || (rest[length] != '.' && rest[length] != ')'))
      return std::nullopt;
    ++length;
  }
  if (length < rest.size() && rest[length] != ' ' && rest[length] != '\t') return std::nullopt;
  return std::make_pair(std::string(rest.substr(0, length)), trimmed(rest.substr(length)));
}

}  // namespace quorvel::cli
