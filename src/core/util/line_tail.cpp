#include "core/util/line_tail.h"

#include "core/util/utf8.h"

namespace quorvel {

namespace {

// The start of `line` in at most `max_bytes` bytes, never splitting a character.
std::string cut_to(std::string line, std::size_t max_bytes) {
  if (line.size() <= max_bytes) return line;
  std::size_t end = max_bytes;
  // Back off the continuation bytes of a character the cut would split.
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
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
    joined += utf8::sanitized(partial_);
  }
  return joined;
}

void LineTail::keep(std::string line) {
  line = utf8::sanitized(cut_to(std::move(line), max_bytes_));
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
