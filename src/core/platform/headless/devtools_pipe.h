#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "core/util/json.h"

namespace quorvel {

using SteadyTime = std::chrono::steady_clock::time_point;

// The browser end of the DevTools protocol over a pair of pipes: JSON messages, each ended by a NUL
// byte. Commands get increasing ids; events that arrive while a reply is awaited are kept for
// `next_event`. Every wait ends at its deadline with HeadlessError, as does a browser that goes away.
class DevToolsPipe {
 public:
  // Takes ownership of both descriptors.
  DevToolsPipe(int commands_fd, int replies_fd);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Sends a command (to a page session when `session_id` is set) and returns its result; an error
  // reply throws with the browser's message.
  Json call(const std::string& method, const Json& params, const std::string& session_id,
            SteadyTime deadline);
  // The next event, kept or newly read.
  Json next_event(SteadyTime deadline);
  // How many events are kept, not yet taken by `next_event`.
  std::size_t kept_events() const { return events_.size(); }
  // Reads and drops whatever arrives until the deadline, so the browser never blocks on a full pipe.
  void discard_until(SteadyTime deadline);

 private:
  void send(const Json& message);
  // One whole message, or nothing when the deadline came first.
  std::optional<Json> read_message(SteadyTime deadline);

  int commands_fd_;
  int replies_fd_;
  long long next_id_ = 1;
  std::string buffer_;
  std::deque<Json> events_;
};

}  // namespace quorvel
