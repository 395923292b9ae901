#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/plugins/base_plugin.h"
#include "core/plugins/plugin_loader.h"

namespace quorvel::testing {

// A plugin whose tools a test declares on the spot.
class ToolsPlugin : public BasePlugin {
 public:
  explicit ToolsPlugin(std::string plugin_name, ToolSet tools = {})
      : name_(std::move(plugin_name)), tools_(std::move(tools)) {}

  std::string name() const override { return name_; }
  std::string description() const override { return name_ + " for tests"; }
  Json get_tools_definition() override { return tools_.definitions(); }
  ToolMap get_tools_map() override { return tools_.map(); }
  ToolEffects tool_effects() override { return tools_.effects(); }

  bool provides_set_root_window() const override { return true; }
  void set_root_window(RootWindowPtr root_window) override {
    root_windows_seen.push_back(std::move(root_window));
  }

  std::vector<RootWindowPtr> root_windows_seen;

 private:
  std::string name_;
  ToolSet tools_;
};

// A resource folder with marker files and a module registry to match, for loading plugins in tests.
struct PluginFixture {
  std::filesystem::path plugins_dir;
  ModuleRegistry modules;

  PluginEnvironment environment(PluginFileLoader file_loader = {}) const {
    return {plugins_dir, &modules, std::move(file_loader)};
  }
};

ModuleMember plugin_member(std::string name, std::function<PluginPtr()> construct);
ModuleMember base_member();

}  // namespace quorvel::testing
