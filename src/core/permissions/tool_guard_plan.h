#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/permissions/permission_policy.h"
#include "core/platform/landlock_rules.h"
#include "core/platform/tool_guard.h"
#include "core/util/log.h"

namespace quorvel {

// The sandbox settings the tools of this thread's turn run under, installed by the engine from its
// permission store for each call. Outside a scope (a scheduled script, an MCP server) they are read
// from permissions.json, whose problems give the strict level.
class SandboxScope {
 public:
  explicit SandboxScope(const PermissionSettings& settings);
  ~SandboxScope();
  SandboxScope(const SandboxScope&) = delete;
  SandboxScope& operator=(const SandboxScope&) = delete;

 private:
  const PermissionSettings* previous_;
  PermissionSettings settings_;
};

PermissionSettings current_sandbox_settings();

// What every program a tool starts is kept from: config.json and the settings files beside it, and
// the history directory; under "strict" also the secret folders of the home directory.
GuardPlan tool_guard_plan(const PermissionSettings& settings, const std::filesystem::path& workspace);

// `argv` as it is to be started for a tool under the current settings, and the run log's line for
// what is active. Throws std::system_error when the program cannot start or the kernel refuses
// the Landlock rules: a tool never runs with less than the guard it was given.
struct GuardedCommand {
  std::vector<std::string> argv;
  std::string log_line;
  bool unguarded_warning = false;  // neither mechanism works: the user is to be told
  bool wrapped = false;            // runs under bwrap: see restore_signal_status
  // Under Landlock: the rules the program confines itself to (ProcessRequest, PipedChildRequest).
  std::shared_ptr<const LandlockRules> landlock = nullptr;
};
GuardedCommand guard_tool_command(const std::vector<std::string>& argv,
                                  const std::filesystem::path& working_dir,
                                  const std::filesystem::path& workspace);

// Tells the run log what is active the first time a program starts for a tool, and again only when
// it changes (the user chose another level). One notice for the whole process, as the machine's
// verdict is one: the user is told once, not once per plugin.
void note_guard(const GuardedCommand& command, const LogCallback& log);

}  // namespace quorvel
