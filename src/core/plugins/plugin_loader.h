#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/plugins/base_plugin.h"
#include "core/util/log.h"

namespace quorvel {

// A top-level member of a plugin module: a plugin class when `construct` is set.
struct ModuleMember {
  std::string name;
  std::function<PluginPtr()> construct;
  bool is_base = false;  // the module's own `BasePlugin`
};

// A module exposes its members by name; the loader scans them in ascending code-point order.
struct PluginModule {
  std::vector<ModuleMember> members;
};

// Module name ("plugins.example_plugin") to module.
using ModuleRegistry = std::map<std::string, PluginModule>;

// The modules compiled into the program, set up once per run and shared by every engine.
const ModuleRegistry& builtin_modules();

// Loads the plugin classes of one custom plugin file and appends their objects; never throws.
using PluginFileLoader =
    std::function<void(const std::filesystem::path& plugin_file, const LogCallback& log_callback,
                       PluginList& plugins_list, const std::optional<std::filesystem::path>& base_path)>;

// Where plugins come from: the resource folder, the compiled-in modules, and the host of custom files.
struct PluginEnvironment {
  std::filesystem::path plugins_dir;
  const ModuleRegistry* modules = nullptr;
  PluginFileLoader file_loader;  // empty: custom plugin files cannot be hosted

  static PluginEnvironment standard(PluginFileLoader file_loader = {});
};

// The directory that holds plugins/, images/ and docs/. A build tree keeps them beside the
// executable; an installed program keeps them in share/quorvel beside its bin/ (the FHS layout).
std::filesystem::path resource_base_dir();
// The same choice for an executable in `executable_dir`; the executable's own directory when neither
// layout holds plugins/.
std::filesystem::path resource_base_dir_for(const std::filesystem::path& executable_dir);
// The directory of the running executable; the working directory when it cannot be determined.
std::filesystem::path executable_dir();
std::filesystem::path get_resource_path(const std::string& relative_path);

PluginList load_all_plugins(const LogCallback& log_callback,
                            const std::vector<std::string>& custom_plugin_paths,
                            const PluginEnvironment& environment);

void _load_plugin_from_file(const std::filesystem::path& plugin_file, const LogCallback& log_callback,
                            PluginList& plugins_list, const std::optional<std::filesystem::path>& base_path,
                            const PluginEnvironment& environment);

}  // namespace quorvel
