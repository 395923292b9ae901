#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/plugins/plugin_loader.h"
#include "core/util/json.h"

namespace quorvel {
namespace {

// The built-in tools that run programs, change files or send data; every other one only reads.
const std::set<std::string> kChanging = {
    "execute_shell",  "execute_python", "create_folder",   "create_file", "write_file",
    "delete_file",    "delete_folder",  "move_file",       "copy_file",   "save_html_file",
    "save_text_file", "http_post",      "schedule_script",
};

TEST(BuiltinToolEffects, EveryBuiltInToolSaysWhetherItChangesThings) {
  const PluginList plugins = load_all_plugins({}, {}, PluginEnvironment::standard());
  std::set<std::string> seen;
  for (const PluginPtr& plugin : plugins) {
    const ToolEffects effects = plugin->tool_effects();
    for (const Json& definition : plugin->get_tools_definition()) {
      const std::string name = definition["function"]["name"].get<std::string>();
      SCOPED_TRACE(name);
      const auto found = effects.find(name);
      ASSERT_NE(found, effects.end()) << "declares no effect";
      seen.insert(name);
      if (name == "http_request") continue;
      EXPECT_EQ(found->second.changes_things(Json::object()), kChanging.contains(name));
    }
  }
  for (const std::string& name : kChanging)
    EXPECT_TRUE(seen.contains(name)) << name << " is offered by no plugin";
  EXPECT_TRUE(seen.contains("http_request"));
}

TEST(BuiltinToolEffects, AnHttpRequestOnlyReadsWithGetOrHeadInAnyCase) {
  const PluginList plugins = load_all_plugins({}, {}, PluginEnvironment::standard());
  std::optional<ToolEffect> effect;
  for (const PluginPtr& plugin : plugins) {
    const ToolEffects effects = plugin->tool_effects();
    if (const auto found = effects.find("http_request"); found != effects.end()) effect = found->second;
  }
  ASSERT_TRUE(effect.has_value());
  struct Case {
    Json arguments;
    bool changes;
  };
  const Case cases[] = {
      {{{"method", "GET"}, {"url", "u"}}, false},
      {{{"method", "get"}}, false},
      {{{"method", "Head"}}, false},
      {{{"method", "POST"}}, true},
      {{{"method", "delete"}}, true},
      {{{"method", "OPTIONS"}}, true},
      {{{"method", "GET "}}, true},
      {{{"url", "u"}}, true},
      {{{"method", nullptr}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    EXPECT_EQ(effect->changes_things(c.arguments), c.changes);
  }
}

}  // namespace
}  // namespace quorvel
