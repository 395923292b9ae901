#pragma once

#include <filesystem>
#include <memory>

#include "core/mcp/mcp_hub.h"
#include "core/util/log.h"

namespace quorvel {

// Starts the servers of the mcp.json beside `config_file`, its problems said in `log`, results'
// files saved into the File Manager's workspace. None when the file names no server and has no
// problem, so a user without MCP servers sees the program as it always was.
std::shared_ptr<McpHub> start_mcp_servers_beside(const std::filesystem::path& config_file,
                                                 const LogCallback& log);

}  // namespace quorvel
