#include "core/util/terminal_text.h"

#include <cstdio>

#include "core/util/utf8.h"

namespace quorvel {

namespace {

void append_escape(std::string& out, char32_t code_point) {
  char code[12];
  std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(code_point));
  out += code;
}

// How many bytes at the end of `text` begin a UTF-8 sequence that is not complete yet.
std::size_t incomplete_tail(std::string_view text) {
  const std::size_t look = text.size() < 3 ? text.size() : 3;
  for (std::size_t back = 1; back <= look; ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    std::size_t length = 1;
    if ((byte & 0xE0) == 0xC0) length = 2;
    if ((byte & 0xF0) == 0xE0) length = 3;
    if ((byte & 0xF8) == 0xF0) length = 4;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

bool changes_terminal(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string terminal_safe(std::string_view text, LineBreaks line_breaks) {
  const bool keep = line_breaks == LineBreaks::kept;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(text[pos++]);
      continue;
    }
    if (keep && byte == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') {
      ++pos;
      continue;
    }
    const char32_t c = utf8::decode_next(text, pos);
    if (keep && (c == '\n' || c == '\t')) {
      out.push_back(static_cast<char>(c));
    } else if (changes_terminal(c)) {
      append_escape(out, c);
    } else {
      utf8::append(out, c);
    }
  }
  return out;
}

std::string TerminalSafeStream::feed(std::string_view piece) {
  held_ += piece;
  std::size_t keep = incomplete_tail(held_);
  // A carriage return may be the first half of a line break.
  if (keep == 0 && held_.ends_with('\r')) keep = 1;
  std::string out = terminal_safe(std::string_view(held_).substr(0, held_.size() - keep));
  held_.erase(0, held_.size() - keep);
  return out;
}

std::string TerminalSafeStream::finish() {
  std::string out = terminal_safe(held_);
  held_.clear();
  return out;
}

}  // namespace quorvel
