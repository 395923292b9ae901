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
  void record(const BasePlugin& plugin, const Json& definitions, const ToolMap& tools);
  // A name nobody recorded is a built-in without a plugin.
  const ToolOrigin& of(const std::string& tool_name) const;

 private:
  std::map<std::string, ToolOrigin> origins_;
};

}  // namespace quorvel
