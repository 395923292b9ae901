#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/mcp/mcp_server_config.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quorvel::testing {

// The loopback port the system hands out next; free when this returns.
std::uint16_t unused_loopback_port();

// server-everything in its streamable HTTP mode on a free loopback port, running until destroyed.
class EverythingHttpServer {
 public:
  // Waits until the server takes connections; throws when it does not within a generous bound.
  EverythingHttpServer();
  EverythingHttpServer(const EverythingHttpServer&) = delete;
  EverythingHttpServer& operator=(const EverythingHttpServer&) = delete;

  std::string url() const;
  McpServerConfig config(const std::string& name = "everything-http") const;
  // What the server printed so far: it tells every request and session it handled.
  std::string output() const;

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace quorvel::testing
