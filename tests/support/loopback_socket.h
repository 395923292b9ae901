#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/unique_fd.h"

namespace quorvel::testing {

// Raised once; from then on every wait that watches it ends at once, on every thread.
class StopSignal {
 public:
  StopSignal();
  void raise();
  int fd() const { return fd_.get(); }
  // False when the signal ended the sleep early.
  bool sleep_for(std::chrono::milliseconds duration) const;

 private:
  UniqueFd fd_;
};

// One accepted TCP connection. Every blocking step also ends when the stop signal is raised, so a
// server thread never outlives its server.
class StreamSocket {
 public:
  StreamSocket(UniqueFd fd, const StopSignal& stop);
  // Appends whatever arrived; false on end of stream, error or stop.
  bool read_some(std::string& into);
  // Sends every byte; false on error or stop.
  bool write_all(std::string_view bytes);
  // Sends the parts one after the other as one write, as if joined, without joining them.
  bool write_all(std::initializer_list<std::string_view> parts);

 private:
  bool wait_until(short events);

  UniqueFd fd_;
  const StopSignal& stop_;
};

struct AcceptedConnection {
  UniqueFd fd;
  std::uint16_t remote_port = 0;
};

// Listens on 127.0.0.1 at a port the system picks.
class ListeningSocket {
 public:
  explicit ListeningSocket(const StopSignal& stop);
  std::uint16_t port() const { return port_; }
  // Waits for the next connection; empty once the stop signal is raised.
  std::optional<AcceptedConnection> accept_next();

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
  const StopSignal& stop_;
};

}  // namespace quorvel::testing
