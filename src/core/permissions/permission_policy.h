#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/tool_guard.h"
#include "core/plugins/tool.h"
#include "core/util/json.h"

namespace quorvel {

// What happens when the model asks for a tool: it runs, the user is asked first, or it is refused.
enum class PermissionRule { allow, ask, deny };

// The rule for tools without a rule of their own: "auto" runs everything (the program's behaviour
// before rules existed), "dangerous" asks before the tools that change or run things, "all" asks
// before every tool.
enum class PermissionMode { automatic, dangerous, all };

std::optional<PermissionRule> parse_permission_rule(std::string_view text);
std::string_view permission_rule_name(PermissionRule rule);
std::optional<PermissionMode> parse_permission_mode(std::string_view text);
std::string_view permission_mode_name(PermissionMode mode);

// The contents of permissions.json.
struct PermissionSettings {
  PermissionMode mode = PermissionMode::automatic;
  std::map<std::string, PermissionRule> rules;  // tool name to its own rule, which wins over the mode
  // What the programs a tool starts are kept from ("sandbox"), and under "strict" whether they reach
  // the network ("sandbox_network").
  SandboxLevel sandbox = SandboxLevel::guard;
  bool sandbox_network = true;

  bool operator==(const PermissionSettings&) const = default;
};

// Where a tool comes from, as far as judging its risk goes.
struct ToolOrigin {
  enum class Source {
    builtin,
    custom,  // a plugin file the user registered
    mcp,     // a tool served by an MCP server; set `trusted_server` when the user marked it trusted
  };

  std::string plugin_name;
  Source source = Source::builtin;
  bool declared_read_only = false;  // custom tools: the definition carries the read-only mark
  bool trusted_server = false;
  // Built-in tools: what the tool declares a call may do; a tool that declares nothing changes things.
  ToolEffect effect = ToolEffect::changes();
};

// Whether a call can change or run something on the user's machine or elsewhere: what a built-in tool
// declares of the call (the shell, Python, file writes, moves, copies and deletions, requests that
// send data, scheduled scripts), and tools whose effects we cannot know (custom ones not declared
// read-only, those of untrusted MCP servers).
bool changes_or_runs_things(const ToolOrigin& origin, const Json& arguments);

// The rule that applies to one call under `settings`.
PermissionRule rule_for_call(const PermissionSettings& settings, const std::string& tool_name,
                             const ToolOrigin& origin, const Json& arguments);

}  // namespace quorvel
