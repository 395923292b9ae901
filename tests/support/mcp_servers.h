#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/mcp/mcp_server_config.h"

namespace quorvel::testing {

// The real servers pinned in tests/fixtures/mcp/servers (installed by the tests' npm fixture) and the stdio
// fake for faults the real ones never show, as a user's configuration would name them.

// server-everything over stdio.
McpServerConfig everything_server(const std::string& name = "everything");
// server-filesystem allowed into `root` only.
McpServerConfig filesystem_server(const std::filesystem::path& root, const std::string& name = "filesystem");
// tests/fixtures/mcp/fake_mcp_server.py with `flags` (see its --help).
McpServerConfig fake_server(const std::vector<std::string>& flags, const std::string& name = "fake");

// What McpError `action` throws says; a failure of the test when it throws none.
std::string mcp_error_of(const std::function<void()>& action);

// The entry script of an installed server package, e.g. "@modelcontextprotocol/server-everything".
std::filesystem::path mcp_server_script(const std::string& package);

}  // namespace quorvel::testing
