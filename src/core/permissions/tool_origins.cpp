#include "core/permissions/tool_origins.h"

#include "core/permissions/read_only_mark.h"

namespace quorvel {

namespace {

// Every definition of the name in this plugin must carry the mark: one without it may be the one the
// model reads.
bool declared_read_only(const Json& definitions, const std::string& tool_name) {
  bool found = false;
  for (const Json& definition : definitions) {
    if (!definition.is_object()) continue;
    const auto function = definition.find("function");
    if (function == definition.end() || !function->is_object()) continue;
    const auto name = function->find("name");
    if (name == function->end() || *name != tool_name) continue;
    if (!declares_read_only(definition)) return false;
    found = true;
  }
  return found;
}

}  // namespace

void ToolOrigins::record(const BasePlugin& plugin, const Json& definitions, const ToolMap& tools,
                         const ToolEffects& effects) {
  for (const auto& [name, function] : tools) {
    ToolOrigin origin;
    origin.plugin_name = plugin.name();
    if (plugin.is_custom()) {
      origin.source = ToolOrigin::Source::custom;
      origin.declared_read_only = declared_read_only(definitions, name);
    } else if (const auto declared = effects.find(name); declared != effects.end()) {
      origin.effect = declared->second;
    }
    origins_[name] = std::move(origin);
  }
}

const ToolOrigin& ToolOrigins::of(const std::string& tool_name) const {
  static const ToolOrigin kUnrecorded;
  const auto found = origins_.find(tool_name);
  return found != origins_.end() ? found->second : kUnrecorded;
}

}  // namespace quorvel
