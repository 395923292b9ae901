#include "core/mcp/mcp_servers_beside.h"

#include "core/plugins/builtin/workspace_path.h"

namespace quorvel {

std::shared_ptr<McpHub> start_mcp_servers_beside(const std::filesystem::path& config_file,
                                                 const LogCallback& log) {
  const std::filesystem::path file = mcp_file_beside(config_file);
  McpConfig config;
  try {
    config = load_mcp_config(file);
  } catch (const std::exception& error) {
    // An unreadable file is a problem to show like any other, never a reason not to start.
    config.problems.push_back({"", error.what()});
  }
  if (config.servers.empty() && config.problems.empty()) return nullptr;
  McpHubOptions options;
  options.save_dir = workspace_dir();
  return std::make_shared<McpHub>(std::move(config), log, std::move(options));
}

}  // namespace quorvel
