#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings_files.h"
#include "core/mcp/mcp_server_config.h"

namespace quorvel {

// A server entry that could not be taken, with the reason in the user's language. `server` is empty
// when the reason concerns the file as a whole.
struct McpConfigProblem {
  std::string server;
  std::string reason;
};

// What a file or a pasted block holds: the servers that check out (in the order written) and a
// problem for each one that does not. A bad entry never stops the others.
struct McpConfig {
  std::vector<McpServerConfig> servers;
  std::vector<McpConfigProblem> problems;
};

// An edit of mcp.json that cannot be made; what() is a sentence in the user's language.
class McpConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Accepts {"mcpServers": {...}} and the bare {"name": {...}} block server READMEs show.
McpConfig parse_mcp_config(std::string_view text);
// A missing file holds no servers and no problems.
McpConfig load_mcp_config(const std::filesystem::path& file);

// The edits the plugin manager makes. Each keeps every other member of the file as written and
// writes it whole, owner-only, through the settings-file writer. Throw McpConfigError.
// `pasted` is checked first: it must hold at least one server and no problems.
void add_mcp_servers(const std::filesystem::path& file, std::string_view pasted);
void remove_mcp_server(const std::filesystem::path& file, const std::string& name);
void set_mcp_server_disabled(const std::filesystem::path& file, const std::string& name, bool disabled);

}  // namespace quorvel
