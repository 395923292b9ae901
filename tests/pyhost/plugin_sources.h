#pragma once

// Plugin file texts for the tests: every test writes the real files it loads.

#include <string>

namespace quorvel::testing {

// A complete plugin class with no tools.
inline std::string plugin_class(const std::string& class_name, const std::string& display_name,
                                const std::string& extra_members = "") {
  return "class " + class_name + "(BasePlugin):\n" + "    @property\n    def name(self):\n        return \"" +
         display_name + "\"\n\n" + "    @property\n    def description(self):\n        return \"" +
         display_name + " 的说明\"\n\n" + "    def get_tools_definition(self):\n        return []\n\n" +
         "    def get_tools_map(self):\n        return {}\n" + extra_members + "\n";
}

// `tool("name")` in a plugin file: a definition with no parameters, so plugin texts stay short.
inline constexpr const char* kToolHelper = R"PY(
def tool(name):
    return {"type": "function",
            "function": {"name": name, "description": name, "parameters": {"type": "object", "properties": {}}}}

)PY";

}  // namespace quorvel::testing
