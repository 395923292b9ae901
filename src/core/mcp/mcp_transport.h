#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/mcp/mcp_server_config.h"
#include "core/util/cancellation.h"
#include "core/util/json.h"

namespace quorvel {

// A failure talking to a server; what() is a sentence in the user's language.
class McpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long delivering one message may take: a server that stops reading must not hold a call past
// its time-out or its turn's abort.
struct McpSendBound {
  // For messages that belong to no call (notifications, answers to the server's own requests).
  static constexpr std::chrono::seconds kStandard{10};

  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kStandard;
  CancellationToken cancel;
};

// Carries JSON-RPC messages to one server and back. Messages from the server arrive on a thread of
// the transport's own, in order; `on_closed` is called once when the connection ends for good
// (process exited, stream failed), with the reason.
class McpTransport {
 public:
  using MessageHandler = std::function<void(Json message)>;
  using ClosedHandler = std::function<void(const std::string& reason)>;

  virtual ~McpTransport() = default;

  // Starts the server or the connection. Throws McpError.
  virtual void start(MessageHandler on_message, ClosedHandler on_closed) = 0;
  // Throws McpError when the message cannot be delivered within `bound`. A message given up half
  // written ends the connection (nothing after it could be read by the server).
  virtual void send(const Json& message, const McpSendBound& bound) = 0;
  void send(const Json& message) { send(message, McpSendBound{}); }
  // After a successful initialize: the version both sides speak (HTTP sends it as a header).
  virtual void set_protocol_version(const std::string& version) = 0;
  // Ends the connection in order (stdio: close stdin, then SIGTERM, then SIGKILL to the process
  // group, each after a short wait; HTTP: DELETE the session). Idempotent; the destructor calls it.
  virtual void close() = 0;
  // The last lines the server wrote to its log (stdio: stderr). HTTP has no such log: there it is the
  // transport's own notes on what failed without failing a call (a refused notification, a stream
  // of the server's own that broke off); never a header value.
  virtual std::string log_tail() const = 0;
};

std::unique_ptr<McpTransport> make_stdio_transport(const McpServerConfig& config);
std::unique_ptr<McpTransport> make_http_transport(const McpServerConfig& config);

}  // namespace quorvel
