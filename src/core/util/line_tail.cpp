#include "core/util/line_tail.h"

#include "core/util/utf8.h"

namespace quorvel {

namespace {

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// `text` without a character that a cut left unfinished at its end.
void drop_unfinished_character(std::string& text) {
  std::size_t continuations = 0;
  while (continuations < 3 && continuations < text.size() &&
         is_continuation(text[text.size() - 1 - continuations]))
    ++continuations;
  if (continuations == text.size()) return;
  const auto lead = static_cast<unsigned char>(text[text.size() - 1 - continuations]);
  std::size_t length = 1;
  if ((lead & 0xE0) == 0xC0) length = 2;
  if ((lead & 0xF0) == 0xE0) length = 3;
  if ((lead & 0xF8) == 0xF0) length = 4;
  if (length > continuations + 1) text.resize(text.size() - 1 - continuations);
}

// The start of `line` in valid UTF-8 of at most `max_bytes` bytes, never splitting a character.
std::string bounded(std::string line, std::size_t max_bytes) {
  if (line.size() > max_bytes) {
    line.resize(max_bytes);
    drop_unfinished_character(line);
  }
  line = utf8::sanitized(line);
  // Replacement characters are longer than the bytes they stand for.
  if (line.size() > max_bytes) {
    line.resize(max_bytes);
    drop_unfinished_character(line);
  }
  return line;
}

}  // namespace

LineTail::LineTail(std::size_t max_lines, std::size_t max_bytes)
    : max_lines_(max_lines), max_bytes_(max_bytes) {}

void LineTail::append(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    const std::string_view part = piece.substr(0, end);
    // A line longer than the whole bound is kept only as far as the bound; the rest is never stored.
    if (partial_.size() < max_bytes_) partial_.append(part.substr(0, max_bytes_ - partial_.size()));
    if (end == std::string_view::npos) break;
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    keep(std::move(partial_));
    partial_.clear();
    piece.remove_prefix(end + 1);
  }
  drop_beyond_bounds();
}

void LineTail::add_line(std::string_view line) {
  keep(std::string(line));
  drop_beyond_bounds();
}

std::string LineTail::text() const {
  std::string joined;
  for (const std::string& line : lines_) {
    if (!joined.empty()) joined.push_back('\n');
    joined += line;
  }
  if (!partial_.empty()) {
    if (!joined.empty()) joined.push_back('\n');
    joined += bounded(partial_, max_bytes_);
  }
  return joined;
}

void LineTail::keep(std::string line) {
  line = bounded(std::move(line), max_bytes_);
  line_bytes_ += line.size();
  lines_.push_back(std::move(line));
}

void LineTail::drop_beyond_bounds() {
  while (!lines_.empty() && (lines_.size() + (partial_.empty() ? 0 : 1) > max_lines_ ||
                             line_bytes_ + partial_.size() > max_bytes_)) {
    line_bytes_ -= lines_.front().size();
    lines_.pop_front();
  }
}

}  // namespace quorvel
