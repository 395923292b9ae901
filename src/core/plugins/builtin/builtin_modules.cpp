/*
 * Provides the table that maps module names such as "plugins.file_plugin" to the classes compiled
 * into the program. Each module lists the shared base entry and one plugin entry, whose factory
 * creates the object when it is called.
 */
#include <memory>

#include "core/plugins/builtin/browser_plugin.h"
#include "core/plugins/builtin/code_plugin.h"
#include "core/plugins/builtin/example_plugin.h"
#include "core/plugins/builtin/file_plugin.h"
#include "core/plugins/builtin/network_plugin.h"
#include "core/plugins/builtin/schedule_plugin.h"
#include "core/plugins/builtin/system_plugin.h"
#include "core/plugins/plugin_loader.h"

namespace quorvel {

namespace {

template <typename Plugin>
ModuleMember plugin_class(std::string name) {
  // The factory makes a new, separately owned plugin on each call; building the table creates no
  // plugin.
  return {std::move(name), [] { return std::make_shared<Plugin>(); }, false};
}

ModuleMember base_class() {
  // The base entry has an empty factory, so it must not be called, and sets the flag that plugin
  // entries leave false.
  return {"BasePlugin", {}, true};
}

}  // namespace

const ModuleRegistry& builtin_modules() {
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const ModuleRegistry kModules = {
      {"plugins.browser_plugin", {{base_class(), plugin_class<BrowserPlugin>("BrowserPlugin")}}},
      {"plugins.code_plugin", {{base_class(), plugin_class<CodePlugin>("CodePlugin")}}},
      {"plugins.example_plugin", {{base_class(), plugin_class<ExamplePlugin>("ExamplePlugin")}}},
      {"plugins.file_plugin", {{base_class(), plugin_class<FilePlugin>("FilePlugin")}}},
      {"plugins.network_plugin", {{base_class(), plugin_class<NetworkPlugin>("NetworkPlugin")}}},
      {"plugins.schedule_plugin", {{base_class(), plugin_class<SchedulePlugin>("SchedulePlugin")}}},
      {"plugins.system_plugin", {{base_class(), plugin_class<SystemPlugin>("SystemPlugin")}}},
  };
  return kModules;
}

}  // namespace quorvel
