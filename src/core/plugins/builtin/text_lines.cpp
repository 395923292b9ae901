#include "core/plugins/builtin/text_lines.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace quorvel {

namespace {

bool is_line_end(char c) {
  return c == '\n' || c == '\r';
}

// Counts the lines that end in text[from, to) and returns where the last of them ended.
std::size_t count_line_ends(std::string_view text, std::size_t from, std::size_t to,
                            bool has_carriage_returns, std::size_t& line_start) {
  if (!has_carriage_returns) {
    const auto begin = text.begin() + static_cast<std::ptrdiff_t>(from);
    const auto end = text.begin() + static_cast<std::ptrdiff_t>(to);
    const auto count = static_cast<std::size_t>(std::count(begin, end, '\n'));
    if (count > 0) line_start = text.rfind('\n', to - 1) + 1;
    return count;
  }
  std::size_t count = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] == '\n' && i > 0 && text[i - 1] == '\r') {
      line_start = i + 1;  // the "\n" of a "\r\n" already counted with its "\r"
      continue;
    }
    if (is_line_end(text[i])) {
      ++count;
      line_start = i + 1;
    }
  }
  return count;
}

std::size_t line_end_from(std::string_view text, std::size_t pos) {
  const std::size_t end = text.find_first_of("\r\n", pos);
  return end == std::string_view::npos ? text.size() : end;
}

// Past the line end at `end` (one or two characters).
std::size_t next_line_start(std::string_view text, std::size_t end) {
  if (end >= text.size()) return text.size();
  if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') return end + 2;
  return end + 1;
}

}  // namespace

std::vector<std::string_view> lines_keeping_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

void for_each_matching_line(std::string_view text, std::string_view needle,
                            const std::function<void(std::size_t number, std::string_view line)>& hit) {
  if (needle.find_first_of("\r\n") != std::string_view::npos) return;
  const bool has_carriage_returns = text.find('\r') != std::string_view::npos;
  if (needle.empty()) {
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = line_end_from(text, start);
      hit(++number, text.substr(start, end - start));
      start = next_line_start(text, end);
    }
    return;
  }
  // Search the whole text at once and count lines only up to each hit: far faster than testing
  // line by line when hits are rare.
  std::size_t number = 1;
  std::size_t line_start = 0;
  std::size_t counted_to = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* found = ::memmem(text.data() + pos, text.size() - pos, needle.data(), needle.size());
    if (found == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    number += count_line_ends(text, counted_to, at, has_carriage_returns, line_start);
    const std::size_t end = line_end_from(text, at);
    hit(number, text.substr(line_start, end - line_start));
    counted_to = end;
    line_start = end;
    pos = end;
  }
}

}  // namespace quorvel
