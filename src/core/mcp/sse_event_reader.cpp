#include "core/mcp/sse_event_reader.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace quorvel {

SseEventReader::SseEventReader(EventHandler on_event, std::size_t max_event_bytes)
    : on_event_(std::move(on_event)),
      max_event_bytes_(max_event_bytes),
      splitter_([this](std::string_view line) { return take_line(line); }) {}

bool SseEventReader::feed(std::string_view bytes) {
  if (too_large_ || splitter_.stopped()) return false;
  // Counted before splitting, so a line that never ends cannot grow without bound either.
  pending_bytes_ += bytes.size();
  if (pending_bytes_ > max_event_bytes_) {
    too_large_ = true;
    return false;
  }
  return splitter_.feed(bytes);
}

bool SseEventReader::finish() {
  if (too_large_) return false;
  return splitter_.finish();
}

bool SseEventReader::take_line(std::string_view line) {
  if (std::exchange(first_line_, false) && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  if (line.empty()) return dispatch();
  if (line.front() == ':') return true;
  const auto colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "data") {
    if (has_data_) event_.data += '\n';
    event_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_.type = value;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_event_id_ = value;
  } else if (field == "retry") {
    const bool digits =
        !value.empty() && value.size() <= 9 &&
        std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
    if (digits) retry_ = std::chrono::milliseconds(std::stol(std::string(value)));
  }
  return true;
}

bool SseEventReader::dispatch() {
  SseEvent event = std::exchange(event_, SseEvent{});
  has_data_ = false;
  pending_bytes_ = 0;
  if (event.data.empty()) return true;
  return on_event_(std::move(event));
}

}  // namespace quorvel
