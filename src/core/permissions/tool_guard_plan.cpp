#include "core/permissions/tool_guard_plan.h"

#include <mutex>

#include "core/config/app_config.h"
#include "core/config/model_options.h"
#include "core/config/settings_files.h"
#include "core/permissions/permission_store.h"
#include "core/platform/user_directories.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

thread_local const PermissionSettings* installed = nullptr;

}  // namespace

SandboxScope::SandboxScope(const PermissionSettings& settings) : previous_(installed), settings_(settings) {
  installed = &settings_;
}

SandboxScope::~SandboxScope() {
  installed = previous_;
}

PermissionSettings current_sandbox_settings() {
  if (installed != nullptr) return *installed;
  return read_permissions_file(permissions_file_path()).settings;
}

GuardPlan tool_guard_plan(const PermissionSettings& settings, const fs::path& workspace) {
  const fs::path config = config_file_path();
  GuardPlan plan;
  plan.level = settings.sandbox;
  plan.network = settings.sandbox_network;
  plan.workspace = workspace;
  plan.read_only = {config.parent_path()};
  plan.hidden = settings_files_beside(config);
  plan.hidden.push_back(user_data_directory());
  if (plan.level == SandboxLevel::strict) {
    for (fs::path& folder : secret_folders(home_directory())) plan.hidden.push_back(std::move(folder));
    // The keyring holds the key when the user keeps it out of config.json.
    for (fs::path& socket :
         keyring_sockets(environment_value("XDG_RUNTIME_DIR"), environment_value("DBUS_SESSION_BUS_ADDRESS")))
      plan.hidden.push_back(std::move(socket));
  }
  return plan;
}

GuardedCommand guard_tool_command(const std::vector<std::string>& argv, const fs::path& working_dir,
                                  const fs::path& workspace) {
  const PermissionSettings settings = current_sandbox_settings();
  if (settings.sandbox == SandboxLevel::off) {
    GuardedCommand command;
    command.argv = argv;
    command.log_line = guard_log_line(SandboxLevel::off, GuardMechanism::none);
    return command;
  }
  const GuardMechanism mechanism = guard_mechanism();
  const GuardPlan plan = tool_guard_plan(settings, workspace);
  GuardedCommand command;
  command.argv = guarded_argv(plan, argv, working_dir, mechanism);
  if (mechanism == GuardMechanism::landlock)
    command.landlock = std::make_shared<const LandlockRules>(plan, landlock_abi());
  command.log_line = guard_log_line(settings.sandbox, mechanism, settings.sandbox_network);
  command.unguarded_warning = mechanism == GuardMechanism::none;
  command.wrapped = command.argv != argv;
  return command;
}

void note_guard(const GuardedCommand& command, const LogCallback& log) {
  static std::mutex mutex;
  static std::string last;
  {
    const std::lock_guard lock(mutex);
    if (last == command.log_line) return;
    last = command.log_line;
  }
  if (log) log(command.log_line, command.unguarded_warning ? level::kWarning : level::kInfo);
}

}  // namespace quorvel
