#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/wire/sse_reader.h"

namespace quorvel {

// One event of a server-sent-event stream.
struct SseEvent {
  std::string type = "message";
  std::string data;  // the data lines joined by line feeds
};

// Assembles the events of a server-sent-event body as its bytes arrive: fields of any line end,
// comments skipped, the last event id and the asked reconnection delay kept. An event with empty data
// (a keep-alive, or one that only sets the id) is not handed on.
class SseEventReader {
 public:
  // Returns false to stop reading.
  using EventHandler = std::function<bool(SseEvent event)>;

  // More than `max_event_bytes` without an event ending stops the reader (too_large() tells).
  SseEventReader(EventHandler on_event, std::size_t max_event_bytes);

  // False once the handler asked to stop or an event grew too large.
  bool feed(std::string_view bytes);
  // The body ended: an event not closed by a blank line is dropped, as the format says.
  bool finish();

  bool too_large() const { return too_large_; }
  const std::string& last_event_id() const { return last_event_id_; }
  std::optional<std::chrono::milliseconds> retry() const { return retry_; }

 private:
  bool take_line(std::string_view line);
  bool dispatch();

  EventHandler on_event_;
  std::size_t max_event_bytes_;
  SseLineSplitter splitter_;
  std::size_t pending_bytes_ = 0;
  bool first_line_ = true;
  bool too_large_ = false;
  bool has_data_ = false;
  SseEvent event_;
  std::string last_event_id_;
  std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace quorvel
