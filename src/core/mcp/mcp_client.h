#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/mcp/mcp_server_config.h"
#include "core/mcp/mcp_transport.h"
#include "core/util/cancellation.h"
#include "core/util/json.h"

namespace quorvel {

inline constexpr const char* kMcpProtocolVersion = "2025-11-25";

// One tool as the server lists it.
struct McpToolInfo {
  std::string name;
  std::string description;
  Json input_schema = Json::object();
  Json annotations = Json::object();  // e.g. readOnlyHint
};

// One connection to one server, speaking the protocol's client side. Thread-safe: calls may run
// from several threads at once.
class McpClient {
 public:
  McpClient(McpServerConfig config, std::unique_ptr<McpTransport> transport);
  ~McpClient();  // shuts the server down
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  // initialize, notifications/initialized, then tools/list (every page). Ends early when `cancel`
  // is cancelled. Throws McpError with the reason (and the server's last log lines where useful).
  void connect(const CancellationToken& cancel, std::chrono::milliseconds limit);

  const McpServerConfig& config() const { return config_; }
  // serverInfo and instructions from initialize; empty before.
  std::string server_title() const;
  std::vector<McpToolInfo> tools() const;

  // Called (on a thread of the client's own, never the transport's reader, which must stay free to
  // deliver the new list) after a tools/list_changed notification has been answered by fetching the
  // list again.
  void on_tools_changed(std::function<void()> listener);
  // Called once when the connection ends without shutdown() having been asked for.
  void on_lost(std::function<void(const std::string& reason)> listener);

  // tools/call. The time-out is the server's `timeout`; each notifications/progress starts it again,
  // up to four times the time-out in all. On time-out or when current_cancellation() is cancelled,
  // notifications/cancelled is sent, a late answer is dropped, and McpError is thrown. Returns the
  // CallToolResult object as the server sent it; a JSON-RPC error answer throws McpError.
  Json call_tool(const std::string& name, const Json& arguments);

  std::string log_tail() const;
  void shutdown();

 private:
  class Session;
  McpServerConfig config_;
  std::unique_ptr<Session> session_;
};

}  // namespace quorvel
