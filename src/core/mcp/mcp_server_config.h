#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvel {

// One server as mcp.json describes it, after checking.
struct McpServerConfig {
  enum class Transport { kStdio, kHttp };

  static constexpr std::chrono::seconds kDefaultCallTimeout{300};

  std::string name;  // its key in mcpServers
  Transport transport = Transport::kStdio;
  // stdio
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to the program's own environment
  std::filesystem::path cwd;               // empty: the program's own working directory
  // Kept from the program's own settings and history like every program a tool starts; "sandbox":
  // false in its entry turns that off for this one server.
  bool guarded = true;
  // http
  std::string url;
  std::map<std::string, std::string> headers;

  std::chrono::seconds timeout = kDefaultCallTimeout;  // per tool call
  bool disabled = false;
};

}  // namespace quorvel
