/*
 * Pins down which rule a tool call gets: allow, ask or deny. rule_for_call takes the settings
 * (mode plus rules by tool name), the tool's name, its origin and the call's arguments; the table
 * runs through combinations of these and a second test goes through the file tools by name. The
 * last test covers the mark by which a tool definition declares itself read-only, and its removal
 * from that definition.
 */
#include "core/permissions/permission_policy.h"

#include <gtest/gtest.h>

#include "core/permissions/read_only_mark.h"

namespace quorvel {
namespace {

using Mode = PermissionMode;
using Rule = PermissionRule;
using Source = ToolOrigin::Source;

// The two flags at the end are read-only and trusted, in that order. Both are false here, so a
// built-in tool that is allowed in dangerous mode is not allowed because of its flags.
ToolOrigin builtin() {
  return {"Some Plugin", Source::builtin, false, false};
}
// A custom tool can only vary in what it declares about itself; it is never marked as trusted.
ToolOrigin custom(bool read_only) {
  return {"My Tools", Source::custom, read_only, false};
}
// A server's tool varies only in trust, and its read-only flag stays false, so an allow for it in
// dangerous mode comes from the trust alone.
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
  // Several rows guard a boundary. "GET " with a trailing space asks, because only the letter case
  // is forgiven, and a missing or null method asks as well, so what cannot be read as GET or HEAD
  // counts as a change. The custom write_file and http_request ask although they declare
  // themselves read-only: for names known to change things, the declaration does not help.
  const PolicyCase cases[] = {
      // Automatic runs everything, the tools that change things included.
      {Mode::automatic, {}, "execute_shell", builtin(), {{"command", "rm -rf /"}}, Rule::allow},
      {Mode::automatic, {}, "poke", custom(false), no_args, Rule::allow},
      {Mode::automatic, {{"execute_shell", Rule::ask}}, "execute_shell", builtin(), no_args, Rule::ask},
      {Mode::automatic, {{"calculate", Rule::deny}}, "calculate", builtin(), no_args, Rule::deny},
      // Dangerous asks before what changes or runs things, and only that.
      {Mode::dangerous, {}, "execute_shell", builtin(), {{"command", "ls"}}, Rule::ask},
      {Mode::dangerous, {}, "execute_python", builtin(), {{"code", "1"}}, Rule::ask},
      {Mode::dangerous, {}, "read_file", builtin(), {{"file_name", "a"}}, Rule::allow},
      {Mode::dangerous, {}, "list_files", builtin(), no_args, Rule::allow},
      {Mode::dangerous, {}, "search_in_files", builtin(), no_args, Rule::allow},
      {Mode::dangerous, {}, "http_get", builtin(), {{"url", "http://x"}}, Rule::allow},
      {Mode::dangerous, {}, "http_post", builtin(), {{"url", "http://x"}}, Rule::ask},
      {Mode::dangerous, {}, "schedule_script", builtin(), no_args, Rule::ask},
      {Mode::dangerous, {}, "schedule_reminder", builtin(), no_args, Rule::allow},
      {Mode::dangerous, {}, "screenshot_url", builtin(), no_args, Rule::allow},
      // http_request: GET and HEAD only read, whatever their case; every other method may change.
      {Mode::dangerous, {}, "http_request", builtin(), {{"method", "GET"}, {"url", "u"}}, Rule::allow},
      {Mode::dangerous, {}, "http_request", builtin(), {{"method", "get"}}, Rule::allow},
      {Mode::dangerous, {}, "http_request", builtin(), {{"method", "Head"}}, Rule::allow},
      {Mode::dangerous, {}, "http_request", builtin(), {{"method", "POST"}}, Rule::ask},
      {Mode::dangerous, {}, "http_request", builtin(), {{"method", "delete"}}, Rule::ask},
      {Mode::dangerous, {}, "http_request", builtin(), {{"method", "OPTIONS"}}, Rule::ask},
      {Mode::dangerous, {}, "http_request", builtin(), {{"method", "GET "}}, Rule::ask},
      {Mode::dangerous, {}, "http_request", builtin(), {{"url", "u"}}, Rule::ask},
      {Mode::dangerous, {}, "http_request", builtin(), {{"method", nullptr}}, Rule::ask},
      {Mode::dangerous, {}, "http_request", custom(true), {{"method", "GET"}}, Rule::ask},
      // Tools whose effects we cannot know: custom ones unless declared read-only, untrusted servers.
      {Mode::dangerous, {}, "poke", custom(false), no_args, Rule::ask},
      {Mode::dangerous, {}, "peek", custom(true), no_args, Rule::allow},
      {Mode::dangerous, {}, "write_file", custom(true), no_args, Rule::ask},
      {Mode::dangerous, {}, "query", mcp(false), no_args, Rule::ask},
      {Mode::dangerous, {}, "query", mcp(true), no_args, Rule::allow},
      {Mode::dangerous, {{"execute_shell", Rule::allow}}, "execute_shell", builtin(), no_args, Rule::allow},
      {Mode::dangerous, {{"read_file", Rule::deny}}, "read_file", builtin(), no_args, Rule::deny},
      // All asks before everything that has no rule of its own.
      {Mode::all, {}, "read_file", builtin(), no_args, Rule::ask},
      {Mode::all, {}, "peek", custom(true), no_args, Rule::ask},
      {Mode::all, {{"read_file", Rule::allow}}, "read_file", builtin(), no_args, Rule::allow},
  };
  for (const PolicyCase& c : cases) {
    // Many rows share a tool name, so the trace needs mode and arguments to point at the failing
    // one.
    SCOPED_TRACE(std::string(permission_mode_name(c.mode)) + " " + c.tool + " " + c.arguments.dump());
    EXPECT_EQ(rule_for_call({c.mode, c.rules}, c.tool, c.origin, c.arguments), c.expected);
  }
}

// The arguments are empty and there are no rules, so the name alone decides. A new file tool that
// changes something belongs in the first list, one that only reads in the second.
TEST(PermissionPolicy, EveryFileManagerToolThatWritesMovesCopiesOrDeletesAsksInDangerousMode) {
  for (const char* tool : {"create_folder", "create_file", "write_file", "delete_file", "delete_folder",
                           "move_file", "copy_file", "save_html_file", "save_text_file"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(rule_for_call({Mode::dangerous, {}}, tool, builtin(), Json::object()), Rule::ask);
  }
  for (const char* tool : {"list_files", "read_file", "search_files", "get_file_info", "search_in_files"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(rule_for_call({Mode::dangerous, {}}, tool, builtin(), Json::object()), Rule::allow);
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
