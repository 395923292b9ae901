#include "core/permissions/permission_policy.h"

#include <gtest/gtest.h>

#include "core/permissions/read_only_mark.h"

namespace quorvel {
namespace {

using Mode = PermissionMode;
using Rule = PermissionRule;
using Source = ToolOrigin::Source;

ToolOrigin builtin(ToolEffect effect) {
  ToolOrigin origin{"Some Plugin", Source::builtin, false, false};
  origin.effect = std::move(effect);
  return origin;
}
ToolOrigin reading() {
  return builtin(ToolEffect::reads());
}
ToolOrigin changing() {
  return builtin(ToolEffect::changes());
}
ToolOrigin custom(bool read_only) {
  return {"My Tools", Source::custom, read_only, false};
}
ToolOrigin mcp(bool trusted) {
  return {"server", Source::mcp, false, trusted};
}

// One call and the rule it must get; the fields follow the order in which a decision is described:
// settings, tool, arguments, result.
struct PolicyCase {
  Mode mode;
  std::map<std::string, Rule> rules;
  std::string tool;
  ToolOrigin origin;
  Json arguments;
  Rule expected;
};

TEST(PermissionPolicy, TheToolsOwnRuleWinsOverTheModeWhichJudgesTheCall) {
  const Json no_args = Json::object();
  const ToolOrigin only_gets = builtin(ToolEffect::changes_unless(
      [](const Json& arguments) { return arguments.value("method", "") == "GET"; }));
  const PolicyCase cases[] = {
      // Automatic runs everything, the tools that change things included.
      {Mode::automatic, {}, "execute_shell", changing(), {{"command", "rm -rf /"}}, Rule::allow},
      {Mode::automatic, {}, "poke", custom(false), no_args, Rule::allow},
      {Mode::automatic, {{"execute_shell", Rule::ask}}, "execute_shell", changing(), no_args, Rule::ask},
      {Mode::automatic, {{"calculate", Rule::deny}}, "calculate", reading(), no_args, Rule::deny},
      // Dangerous asks before what a built-in tool declares changes or runs things, and only that.
      {Mode::dangerous, {}, "execute_shell", changing(), {{"command", "ls"}}, Rule::ask},
      {Mode::dangerous, {}, "read_file", reading(), {{"file_name", "a"}}, Rule::allow},
      {Mode::dangerous, {}, "http_request", only_gets, {{"method", "GET"}}, Rule::allow},
      {Mode::dangerous, {}, "http_request", only_gets, {{"method", "POST"}}, Rule::ask},
      // A built-in tool that declares nothing is taken to change things.
      {Mode::dangerous, {}, "new_tool", ToolOrigin{}, no_args, Rule::ask},
      // Tools whose effects we cannot know: custom ones unless declared read-only, untrusted servers.
      {Mode::dangerous, {}, "poke", custom(false), no_args, Rule::ask},
      {Mode::dangerous, {}, "peek", custom(true), no_args, Rule::allow},
      {Mode::dangerous, {}, "query", mcp(false), no_args, Rule::ask},
      {Mode::dangerous, {}, "query", mcp(true), no_args, Rule::allow},
      {Mode::dangerous, {{"execute_shell", Rule::allow}}, "execute_shell", changing(), no_args, Rule::allow},
      {Mode::dangerous, {{"read_file", Rule::deny}}, "read_file", reading(), no_args, Rule::deny},
      // All asks before everything that has no rule of its own.
      {Mode::all, {}, "read_file", reading(), no_args, Rule::ask},
      {Mode::all, {}, "peek", custom(true), no_args, Rule::ask},
      {Mode::all, {{"read_file", Rule::allow}}, "read_file", reading(), no_args, Rule::allow},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(std::string(permission_mode_name(c.mode)) + " " + c.tool + " " + c.arguments.dump());
    EXPECT_EQ(rule_for_call({c.mode, c.rules}, c.tool, c.origin, c.arguments), c.expected);
  }
}

TEST(ReadOnlyMark, OnlyTrueCountsAndTheMarkNeverReachesTheModel) {
  const Json function = {{"name", "peek"}};
  const Json marked = {{"type", "function"}, {kReadOnlyMark, true}, {"function", function}};
  EXPECT_TRUE(declares_read_only(marked));
  // The string "true" and the number 1 look like yes but must not count: a loosely written
  // definition falls back to being asked about.
  for (const Json& value : {Json(false), Json("true"), Json(1), Json(nullptr)}) {
    SCOPED_TRACE(value.dump());
    EXPECT_FALSE(declares_read_only({{"type", "function"}, {kReadOnlyMark, value}, {"function", function}}));
  }
  EXPECT_FALSE(declares_read_only({{"type", "function"}, {"function", function}}));
  // Only the mark goes; the type and the function stay as they were.
  EXPECT_EQ(without_read_only_mark(marked), (Json{{"type", "function"}, {"function", function}}));
  // A value that is not an object has no mark to remove and comes back unchanged.
  EXPECT_EQ(without_read_only_mark(Json::array()), Json::array());
}

}  // namespace
}  // namespace quorvel
