#include "core/platform/tool_guard.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "core/platform/landlock_rules.h"
#include "core/platform/process.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// A bind can only cover what exists, and every mount follows links: the real place is covered, so a
// link made to it later leads to the cover too.
std::optional<fs::path> existing(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  if (error) return std::nullopt;
  return real;
}

bool names_directory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

void add(std::vector<std::string>& argv, std::initializer_list<std::string> words) {
  argv.insert(argv.end(), words);
}

// A directory becomes an empty one of its own; a file becomes an unreadable device node.
void hide(std::vector<std::string>& argv, const fs::path& path) {
  if (names_directory(path))
    add(argv, {"--tmpfs", path.string()});
  else
    add(argv, {"--ro-bind", "/dev/null", path.string()});
}

[[noreturn]] void cannot_start(int error, const std::vector<std::string>& argv, const fs::path& working_dir) {
  std::string what = "cannot start '" + argv[0] + "'";
  if (!working_dir.empty()) what += " in '" + working_dir.string() + "'";
  throw std::system_error(error, std::generic_category(), what);
}

void require_startable(const std::vector<std::string>& argv, const fs::path& working_dir) {
  if (argv.empty()) throw std::invalid_argument("guarded_argv: empty argument list");
  if (!working_dir.empty() && ::access(working_dir.c_str(), X_OK) != 0)
    cannot_start(errno, argv, working_dir);
  const fs::path program(argv[0]);
  if (argv[0].find('/') == std::string::npos) {
    if (!find_on_path(argv[0])) cannot_start(ENOENT, argv, working_dir);
    return;
  }
  const fs::path full = program.is_absolute() || working_dir.empty() ? program : working_dir / program;
  if (::access(full.c_str(), X_OK) != 0) cannot_start(errno, argv, working_dir);
}

bool bubblewrap_runs() {
  const std::optional<fs::path> bwrap = find_on_path("bwrap");
  if (!bwrap) return false;
  try {
    // The same namespaces every guarded run asks for: a container may allow some and not others.
    const ProcessResult trial =
        run_process({{bwrap->string(), "--die-with-parent", "--unshare-pid", "--dev-bind", "/", "/", "--proc",
                      "/proc", "--tmpfs", "/tmp", "--", "true"},
                     {},
                     std::chrono::seconds(10)});
    return trial.exit_code == 0;
  } catch (const std::system_error&) {
    return false;
  }
}

GuardMechanism probe() {
  if (bubblewrap_runs()) return GuardMechanism::bubblewrap;
  return landlock_abi() > 0 ? GuardMechanism::landlock : GuardMechanism::none;
}

}  // namespace

std::optional<SandboxLevel> parse_sandbox_level(std::string_view text) {
  if (text == "guard") return SandboxLevel::guard;
  if (text == "strict") return SandboxLevel::strict;
  if (text == "off") return SandboxLevel::off;
  return std::nullopt;
}

std::string_view sandbox_level_name(SandboxLevel level) {
  switch (level) {
    case SandboxLevel::guard:
      return "guard";
    case SandboxLevel::strict:
      return "strict";
    case SandboxLevel::off:
      return "off";
  }
  return "guard";
}

GuardMechanism guard_mechanism() {
  const char* only = std::getenv("QUORVEL_TOOL_GUARD");
  const std::string_view chosen = only != nullptr ? only : "";
  if (chosen == "bubblewrap") {
    static const bool kRuns = bubblewrap_runs();
    return kRuns ? GuardMechanism::bubblewrap : GuardMechanism::none;
  }
  if (chosen == "landlock") return landlock_abi() > 0 ? GuardMechanism::landlock : GuardMechanism::none;
  static const GuardMechanism kVerdict = probe();
  return kVerdict;
}

std::vector<std::string> guarded_argv(const GuardPlan& plan, const std::vector<std::string>& argv,
                                      const fs::path& working_dir, GuardMechanism mechanism) {
  if (plan.level == SandboxLevel::off || mechanism != GuardMechanism::bubblewrap) return argv;
  require_startable(argv, working_dir);
  const std::optional<fs::path> bwrap = find_on_path("bwrap");
  if (!bwrap) return argv;
  // Its own process numbers and /proc: /proc/<our pid>/root and /cwd would lead around every cover.
  std::vector<std::string> guarded{bwrap->string(), "--die-with-parent", "--unshare-pid"};
  const bool strict = plan.level == SandboxLevel::strict;
  if (strict) {
    add(guarded, {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp", "--tmpfs",
                  "/var/tmp"});
    if (!plan.network) guarded.emplace_back("--unshare-net");
  } else {
    // Devices as they were: a plain bind would make /dev/null unusable.
    add(guarded, {"--dev-bind", "/", "/", "--proc", "/proc"});
  }
  for (const fs::path& path : plan.read_only) {
    if (const std::optional<fs::path> real = existing(path))
      add(guarded, {"--ro-bind", real->string(), real->string()});
  }
  // After the read-only binds: a workspace inside one (the program run from its own folder) stays
  // writable.
  if (const std::optional<fs::path> workspace = existing(plan.workspace);
      workspace && !plan.workspace.empty())
    add(guarded, {"--bind", workspace->string(), workspace->string()});
  // Last, so that nothing bound above uncovers them.
  for (const fs::path& path : plan.hidden) {
    if (const std::optional<fs::path> real = existing(path)) hide(guarded, *real);
  }
  if (!working_dir.empty()) {
    if (const std::optional<fs::path> directory = existing(working_dir))
      add(guarded, {"--chdir", directory->string()});
  }
  guarded.emplace_back("--");
  guarded.insert(guarded.end(), argv.begin(), argv.end());
  return guarded;
}

void restore_signal_status(ProcessResult& result) {
  if (!result.exit_code || *result.exit_code <= 128 || *result.exit_code - 128 >= NSIG) return;
  result.term_signal = *result.exit_code - 128;
  result.exit_code.reset();
}

std::string guard_log_line(SandboxLevel level, GuardMechanism mechanism, bool network) {
  if (level == SandboxLevel::off)
    return "工具程序防护已关闭（sandbox: \"off\"）：命令、脚本和 MCP 服务器可以读取本程序的设置和历史";
  if (mechanism == GuardMechanism::none) {
    return "⚠️ 本机无法隔离工具程序（bubblewrap "
           "不可用或用户命名空间被禁止，内核也不提供 "
           "Landlock）：命令、脚本和 MCP 服务器在不受保护的情况下运行，可以读取本程序的设置（含 API "
           "密钥）和历史";
  }
  const bool strict = level == SandboxLevel::strict;
  std::string line =
      mechanism == GuardMechanism::landlock
          ? "🛡️ 工具程序防护: Landlock（ABI " + std::to_string(landlock_abi()) + "），级别 "
          : std::string("🛡️ 工具程序防护: bubblewrap，级别 ");
  line += sandbox_level_name(level);
  line += strict ? "（只能写入工作区和私有临时目录，密钥和浏览器资料不可读）"
                 : "（本程序的设置和历史对工具程序不可见）";
  if (strict && !network && mechanism == GuardMechanism::landlock && landlock_abi() < 4)
    line += "；此内核的 Landlock 不能断开网络，工具程序仍可联网";
  return line;
}

std::vector<fs::path> secret_folders(const fs::path& home) {
  if (home.empty()) return {};
  return {home / ".ssh",
          home / ".gnupg",
          home / ".password-store",
          home / ".local/share/keyrings",
          home / ".mozilla",
          home / ".config/google-chrome",
          home / ".config/chromium",
          home / ".config/BraveSoftware",
          home / ".config/microsoft-edge",
          home / ".aws",
          home / ".kube"};
}

}  // namespace quorvel
