#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/plugins/root_window.h"
#include "core/plugins/tool.h"
#include "core/util/json.h"
#include "core/util/log.h"

namespace quorvel {

// What every plugin, built in or custom, offers the engine.
class BasePlugin {
 public:
  virtual ~BasePlugin() = default;

  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  // The tool definitions, in the order they are offered. No side effects.
  virtual Json get_tools_definition() = 0;
  // Called exactly once per plugin object, at engine construction; may have side effects.
  virtual ToolMap get_tools_map() = 0;

  virtual void on_load(LogCallback log_callback) { log = std::move(log_callback); }

  // Plugins that need the UI thread keep the handle; the others ignore it.
  virtual bool provides_set_root_window() const { return false; }
  virtual void set_root_window(RootWindowPtr /*root_window*/) {}

  // Custom plugins come from files the user registered; a failure of theirs must not stop the engine.
  virtual bool is_custom() const { return false; }
  // The file a custom plugin was loaded from; empty for built-ins.
  virtual std::string origin() const { return {}; }
  // What each tool declares it may do. A tool missing here is taken to change things. No side effects.
  virtual ToolEffects tool_effects() { return {}; }

 protected:
  // Empty until on_load has run: use write_log from code that may run earlier.
  LogCallback log;

  void write_log(const std::string& message, const std::string& level) const {
    if (log) log(message, level);
  }
};

// A plugin that declares its tools once, as a ToolSet: the definitions and the map both come from
// that one declaration, so the two can never disagree.
class ToolSetPlugin : public BasePlugin {
 public:
  Json get_tools_definition() final { return tools(ToolsFor::kDefinitions).definitions(); }
  ToolMap get_tools_map() final { return tools(ToolsFor::kMap).map(); }
  ToolEffects tool_effects() final { return tools(ToolsFor::kDefinitions).effects(); }

 protected:
  // Asked afresh for every call above; side effects belong to ToolsFor::kMap only.
  virtual ToolSet tools(ToolsFor purpose) = 0;
};

using PluginPtr = std::shared_ptr<BasePlugin>;
using PluginList = std::vector<PluginPtr>;

}  // namespace quorvel
