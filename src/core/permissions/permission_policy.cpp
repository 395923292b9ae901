#include "core/permissions/permission_policy.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quorvel {

namespace {

constexpr std::array<std::pair<std::string_view, PermissionRule>, 3> kRuleNames{{
    {"allow", PermissionRule::allow},
    {"ask", PermissionRule::ask},
    {"deny", PermissionRule::deny},
}};

constexpr std::array<std::pair<std::string_view, PermissionMode>, 3> kModeNames{{
    {"auto", PermissionMode::automatic},
    {"dangerous", PermissionMode::dangerous},
    {"all", PermissionMode::all},
}};

// The built-in tools that run programs, change files or send data, whoever offers a tool of that name.
constexpr std::array<std::string_view, 14> kChangingTools{
    "execute_shell",  "execute_python", "create_folder",   "create_file",  "write_file",
    "delete_file",    "delete_folder",  "move_file",       "copy_file",    "save_html_file",
    "save_text_file", "http_post",      "schedule_script", "http_request",
};

bool equals_ignoring_case(std::string_view text, std::string_view expected) {
  return std::ranges::equal(text, expected, [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
}

// GET and HEAD only read; anything else, or a method that is not given as text, may send or change.
bool request_only_reads(const Json& arguments) {
  if (!arguments.is_object()) return false;
  const auto method = arguments.find("method");
  if (method == arguments.end() || !method->is_string()) return false;
  const std::string& text = method->get_ref<const std::string&>();
  return equals_ignoring_case(text, "GET") || equals_ignoring_case(text, "HEAD");
}

}  // namespace

std::optional<PermissionRule> parse_permission_rule(std::string_view text) {
  for (const auto& [name, rule] : kRuleNames) {
    if (name == text) return rule;
  }
  return std::nullopt;
}

std::string_view permission_rule_name(PermissionRule rule) {
  for (const auto& [name, value] : kRuleNames) {
    if (value == rule) return name;
  }
  return "ask";
}

std::optional<PermissionMode> parse_permission_mode(std::string_view text) {
  for (const auto& [name, mode] : kModeNames) {
    if (name == text) return mode;
  }
  return std::nullopt;
}

std::string_view permission_mode_name(PermissionMode mode) {
  for (const auto& [name, value] : kModeNames) {
    if (value == mode) return name;
  }
  return "auto";
}

bool changes_or_runs_things(const std::string& tool_name, const ToolOrigin& origin, const Json& arguments) {
  if (tool_name == "http_request" && origin.source == ToolOrigin::Source::builtin) {
    return !request_only_reads(arguments);
  }
  if (std::ranges::find(kChangingTools, tool_name) != kChangingTools.end()) return true;
  switch (origin.source) {
    case ToolOrigin::Source::builtin:
      return false;
    case ToolOrigin::Source::custom:
      return !origin.declared_read_only;
    case ToolOrigin::Source::mcp:
      return !origin.trusted_server;
  }
  return true;
}

PermissionRule rule_for_call(const PermissionSettings& settings, const std::string& tool_name,
                             const ToolOrigin& origin, const Json& arguments) {
  const auto own = settings.rules.find(tool_name);
  if (own != settings.rules.end()) return own->second;
  switch (settings.mode) {
    case PermissionMode::automatic:
      return PermissionRule::allow;
    case PermissionMode::dangerous:
      return changes_or_runs_things(tool_name, origin, arguments) ? PermissionRule::ask
                                                                  : PermissionRule::allow;
    case PermissionMode::all:
      return PermissionRule::ask;
  }
  return PermissionRule::ask;
}

}  // namespace quorvel
