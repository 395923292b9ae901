#pragma once

#include <map>
#include <string>

#include "core/permissions/permission_policy.h"
#include "core/plugins/base_plugin.h"

namespace quorvel {

// Which plugin answers each tool name, and what its definition says about it. Like the engine's tool
// map, a later plugin's tool replaces an earlier one of the same name.
class ToolOrigins {
 public:
  void record(const BasePlugin& plugin, const Json& definitions, const ToolMap& tools,
              const ToolEffects& effects);
  // For tools that do not come from a plugin's own declaration, such as those of an MCP server, whose
  // origin says whether the user trusts that server.
  void record(const std::string& tool_name, ToolOrigin origin) { origins_[tool_name] = std::move(origin); }
  // A name nobody recorded is a built-in without a plugin.
  const ToolOrigin& of(const std::string& tool_name) const;

 private:
  std::map<std::string, ToolOrigin> origins_;
};

}  // namespace quorvel
