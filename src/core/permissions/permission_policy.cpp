#include "core/permissions/permission_policy.h"

#include <array>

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

bool changes_or_runs_things(const ToolOrigin& origin, const Json& arguments) {
  switch (origin.source) {
    case ToolOrigin::Source::builtin:
      return origin.effect.changes_things(arguments);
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
      return changes_or_runs_things(origin, arguments) ? PermissionRule::ask : PermissionRule::allow;
    case PermissionMode::all:
      return PermissionRule::ask;
  }
  return PermissionRule::ask;
}

}  // namespace quorvel
