#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// A server's tool as offered to the model.
struct McpToolName {
  std::string server;
  std::string tool;     // as the server knows it
  std::string offered;  // "{server}__{tool}", reduced to [A-Za-z0-9_-], at most 64 characters
};

// Names for every (server, tool) pair, in order; each offered name is unique among them and differs
// from every name in `taken` (the built-in tools).
std::vector<McpToolName> offered_tool_names(
    const std::vector<std::pair<std::string, std::string>>& server_tools,
    const std::vector<std::string>& taken);

}  // namespace quorvel
