#pragma once

#include "support/loopback_socket.h"
#include "support/scripted_chat_server.h"

namespace quorvel::testing {

// Puts one scripted reply on the wire, with its delays, stalls and faults.
class ReplySender {
 public:
  // True when the connection may serve another request afterwards. `client_keeps_alive` is false
  // when the request asked to close the connection.
  static bool send(Reply& reply, StreamSocket& socket, const StopSignal& stop, bool client_keeps_alive);
};

}  // namespace quorvel::testing
