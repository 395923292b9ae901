#include "support/mcp_servers.h"

#include <gtest/gtest.h>

#include "core/mcp/mcp_transport.h"
#include "core/platform/process.h"

namespace quorvel::testing {

std::string mcp_error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const McpError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no McpError";
  return {};
}

std::filesystem::path mcp_server_script(const std::string& package) {
  return std::filesystem::path(QUORVEL_MCP_SERVERS_DIR) / "node_modules" / package / "dist" / "index.js";
}

McpServerConfig everything_server(const std::string& name) {
  McpServerConfig config;
  config.name = name;
  config.command = "node";
  config.args = {mcp_server_script("@modelcontextprotocol/server-everything").string(), "stdio"};
  return config;
}

McpServerConfig filesystem_server(const std::filesystem::path& root, const std::string& name) {
  McpServerConfig config;
  config.name = name;
  config.command = "node";
  config.args = {mcp_server_script("@modelcontextprotocol/server-filesystem").string(), root.string()};
  return config;
}

McpServerConfig fake_server(const std::vector<std::string>& flags, const std::string& name) {
  McpServerConfig config;
  config.name = name;
  config.command = python_interpreter().string();
  config.args = {QUORVEL_MCP_FAKE_SERVER};
  config.args.insert(config.args.end(), flags.begin(), flags.end());
  return config;
}

}  // namespace quorvel::testing
