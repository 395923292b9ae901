#include "core/plugins/builtin/text_lines.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "core/plugins/builtin/text_encoding.h"
#include "core/plugins/builtin/wide_text.h"

namespace quorvel {

namespace {

// How many bytes of `text` are '\n', eight at a time: searches count the lines of every byte read.
std::size_t count_line_feeds(const char* begin, const char* end) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kLineFeeds = 0x0A0A0A0A0A0A0A0AULL;
  std::size_t count = 0;
  for (; end - begin >= 8; begin += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, begin, sizeof word);
    const std::uint64_t x = word ^ kLineFeeds;
    // Exactly the high bit of each zero byte of x, which no carry between bytes can disturb.
    const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
    // One bit per byte, summed into the top byte (at most 8, so no byte overflows).
    count += static_cast<std::size_t>(((zero >> 7) * 0x0101010101010101ULL) >> 56);
  }
  for (; begin != end; ++begin) count += *begin == '\n' ? 1 : 0;
  return count;
}

bool is_line_end(char c) {
  return c == '\n' || c == '\r';
}

// Counts the lines that end in text[from, to) and returns where the last of them ended.
std::size_t count_line_ends(std::string_view text, std::size_t from, std::size_t to,
                            bool has_carriage_returns, std::size_t& line_start) {
  if (!has_carriage_returns) {
    const std::size_t count = count_line_feeds(text.data() + from, text.data() + to);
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

std::size_t for_each_matching_line(
    std::string_view text, std::string_view needle,
    const std::function<void(std::size_t number, std::string_view line)>& hit) {
  const bool holds_line_end = needle.find_first_of("\r\n") != std::string_view::npos;
  if (!needle.empty() && !holds_line_end && needle.size() <= wide::kMaxNeedle && wide::available())
    return wide::matching_lines(text, needle, hit);
  return for_each_matching_line_portable(text, needle, hit);
}

std::size_t for_each_matching_line_portable(
    std::string_view text, std::string_view needle,
    const std::function<void(std::size_t number, std::string_view line)>& hit) {
  const bool holds_line_end = needle.find_first_of("\r\n") != std::string_view::npos;
  const bool has_carriage_returns = text.find('\r') != std::string_view::npos;
  std::size_t line_start = 0;
  if (holds_line_end) return count_line_ends(text, 0, text.size(), has_carriage_returns, line_start);
  if (needle.empty()) {
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = line_end_from(text, start);
      hit(++number, text.substr(start, end - start));
      start = next_line_start(text, end);
    }
    const bool last_has_end = !text.empty() && is_line_end(text.back());
    return last_has_end ? number : (number > 0 ? number - 1 : 0);
  }
  // Search the whole text at once and count lines only up to each hit: far faster than testing
  // line by line when hits are rare.
  std::size_t number = 1;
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
  return number - 1 + count_line_ends(text, counted_to, text.size(), has_carriage_returns, line_start);
}

namespace {

// Where a piece may be cut without splitting a UTF-8 sequence: before a trailing lead byte and its
// continuation bytes, at most three of them.
std::size_t sequence_safe_end(std::string_view bytes) {
  std::size_t end = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (byte < 0x80) break;
    if (byte >= 0xC0) {
      end = bytes.size() - back;
      break;
    }
  }
  return end;
}

// The longest start of valid UTF-8 `text` of at most `limit` bytes that ends between code points.
std::size_t code_point_cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

MatchingLineStream::MatchingLineStream(std::string needle, Hit hit)
    : needle_(std::move(needle)),
      hit_(std::move(hit)),
      never_matches_(needle_.find_first_of("\r\n") != std::string::npos) {}

void MatchingLineStream::feed(std::string_view bytes) {
  if (never_matches_) return;
  if (skip_line_feed_ && !bytes.empty()) {
    skip_line_feed_ = false;
    if (bytes.front() == '\n') {
      bytes.remove_prefix(1);
      after_return_ = false;
    }
  }
  if (in_long_line_) {
    const std::size_t taken = feed_long_line(bytes);
    bytes.remove_prefix(taken);
    if (in_long_line_ || bytes.empty()) return;
  }
  // Complete lines end at the last line end, unless that is a "\r" at the very end, which the next
  // read may pair with a "\n".
  const auto complete_end = [](std::string_view text) -> std::size_t {
    std::size_t cut = text.find_last_of("\r\n");
    if (cut != std::string_view::npos && cut + 1 == text.size() && text[cut] == '\r') {
      cut = cut == 0 ? std::string_view::npos : text.find_last_of("\r\n", cut - 1);
    }
    return cut == std::string_view::npos ? 0 : cut + 1;
  };
  if (buffer_.empty()) {
    // Most reads start at a line's start: their complete lines are searched where they lie.
    const std::size_t end = complete_end(bytes);
    search_complete_lines(bytes.substr(0, end));
    buffer_.assign(bytes.substr(end));
  } else {
    buffer_.append(bytes);
    const std::size_t end = complete_end(buffer_);
    search_complete_lines(std::string_view(buffer_).substr(0, end));
    buffer_.erase(0, end);
  }
  if (buffer_.size() > kMaxLineBytes && buffer_.back() != '\r') start_long_line();
}

void MatchingLineStream::finish() {
  if (never_matches_) return;
  if (in_long_line_) {
    take_long_piece({}, true);
    end_long_line();
    return;
  }
  search_complete_lines(buffer_);
  buffer_.clear();
}

void MatchingLineStream::search_complete_lines(std::string_view region) {
  if (region.empty()) return;
  const auto hit = [this, before = lines_before_](std::size_t number, std::string_view line) {
    hit_(before + number, line);
  };
  if (!needle_.empty() && wide::available() && !(after_return_ && region.front() == '\n')) {
    // Most regions are valid text without the needle: one pass settles them.
    const wide::Survey survey = wide::survey(region, needle_);
    if (survey.valid) {
      lines_before_ += survey.may_hold ? for_each_matching_line(region, needle_, hit) : survey.line_ends;
      after_return_ = region.back() == '\r';
      return;
    }
  }
  const bool valid = is_valid_utf8(region);
  const std::string sanitized = valid ? std::string() : without_invalid_utf8(region);
  // Counted after the invalid bytes are gone: a "\r" and a "\n" they stood between end one line,
  // also when the "\r" ended the region before.
  std::string_view text = valid ? region : std::string_view(sanitized);
  if (after_return_ && !text.empty() && text.front() == '\n') {
    text.remove_prefix(1);
    after_return_ = false;
  }
  if (text.empty()) return;
  lines_before_ += for_each_matching_line(text, needle_, hit);
  after_return_ = text.back() == '\r';
}

void MatchingLineStream::start_long_line() {
  in_long_line_ = true;
  matched_ = needle_.empty();
  kept_.clear();
  kept_full_ = false;
  unfinished_.clear();
  tail_.clear();
  std::string start = std::move(buffer_);
  buffer_.clear();
  buffer_.shrink_to_fit();
  take_long_piece(start, false);
}

std::size_t MatchingLineStream::feed_long_line(std::string_view bytes) {
  const std::size_t end = bytes.find_first_of("\r\n");
  if (end == std::string_view::npos) {
    take_long_piece(bytes, false);
    return bytes.size();
  }
  take_long_piece(bytes.substr(0, end), true);
  end_long_line();
  if (bytes[end] == '\r') {
    if (end + 1 < bytes.size() && bytes[end + 1] == '\n') return end + 2;
    after_return_ = true;
    skip_line_feed_ = end + 1 == bytes.size();
  }
  return end + 1;
}

void MatchingLineStream::take_long_piece(std::string_view piece, bool last) {
  std::string bytes = std::move(unfinished_);
  unfinished_.clear();
  bytes.append(piece);
  const std::size_t end = last ? bytes.size() : sequence_safe_end(bytes);
  unfinished_ = bytes.substr(end);
  const std::string text = without_invalid_utf8(std::string_view(bytes).substr(0, end));
  if (!kept_full_) {
    const std::size_t room = kMaxLineBytes - kept_.size();
    const std::size_t cut = code_point_cut(text, room);
    kept_.append(text, 0, cut);
    kept_full_ = cut < text.size();
  }
  if (matched_) return;
  const std::string searched = tail_ + text;
  if (searched.find(needle_) != std::string::npos) {
    matched_ = true;
    return;
  }
  const std::size_t keep = std::min(searched.size(), needle_.size() - 1);
  tail_ = searched.substr(searched.size() - keep);
}

void MatchingLineStream::end_long_line() {
  in_long_line_ = false;
  after_return_ = false;
  ++lines_before_;
  if (matched_) hit_(lines_before_, kept_ + kLongLineNote);
  kept_.clear();
  kept_.shrink_to_fit();
  tail_.clear();
  unfinished_.clear();
}

}  // namespace quorvel
