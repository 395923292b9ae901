#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/loopback_socket.h"
#include "support/scripted_chat_server.h"

namespace quorvel::testing {

// Reads HTTP/1.1 requests one after the other from one connection, bodies whole.
class HttpRequestReader {
 public:
  explicit HttpRequestReader(StreamSocket& socket) : socket_(socket) {}
  // Empty when the client closed the connection, sent something that is not HTTP, or the server stops.
  // The remote port is left for the caller to fill in.
  std::optional<RecordedRequest> next();

 private:
  std::optional<std::size_t> find_filling(std::string_view marker);
  bool fill_to(std::size_t size);
  std::optional<std::string> read_line();
  std::optional<std::string> read_chunked_body();
  std::optional<std::string> read_sized_body(std::size_t size);

  StreamSocket& socket_;
  std::string buffer_;
};

}  // namespace quorvel::testing
