/*
 * Builds module members by hand: a plugin's carries its constructor function, the base's an empty
 * one.
 */
#include "support/test_plugins.h"

namespace quorvel::testing {

ModuleMember plugin_member(std::string name, std::function<PluginPtr()> construct) {
  return {std::move(name), std::move(construct), false};
}

ModuleMember base_member() {
  return {"BasePlugin", {}, true};
}

}  // namespace quorvel::testing
