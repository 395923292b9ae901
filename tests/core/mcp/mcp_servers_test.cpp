#include "support/mcp_servers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel::testing {
namespace {

// A failed or partial npm install shows here by name instead of as a confusing start failure.
TEST(McpTestServers, EveryPinnedServerIsInstalled) {
  for (const char* package :
       {"@modelcontextprotocol/server-everything", "@modelcontextprotocol/server-filesystem"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(mcp_server_script(package))) << package;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(QUORVEL_MCP_FAKE_SERVER));
}

}  // namespace
}  // namespace quorvel::testing
