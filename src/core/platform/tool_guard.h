#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct ProcessResult;

// How far the programs a tool starts are kept from the user's machine: "guard" hides the program's
// own settings and history from them and leaves everything else as it was; "strict" also lets them
// write only inside the workspace and a private temporary directory and hides the usual secret
// folders; "off" runs them as they are.
enum class SandboxLevel { guard, strict, off };

std::optional<SandboxLevel> parse_sandbox_level(std::string_view text);
std::string_view sandbox_level_name(SandboxLevel level);

// What one started program is kept from.
struct GuardPlan {
  SandboxLevel level = SandboxLevel::guard;
  // Files and directories the program must find empty, whatever the level (but "off").
  std::vector<std::filesystem::path> hidden;
  // Made read-only, so that nothing can be planted there (the directory of the settings files).
  std::vector<std::filesystem::path> read_only;
  // Where "strict" lets the program write; empty: nowhere but its temporary directory.
  std::filesystem::path workspace;
  // "strict" only: whether the program may reach the network.
  bool network = true;
};

// What this machine offers to keep a program from files.
enum class GuardMechanism {
  bubblewrap,  // user namespaces work: bwrap builds the program its own view of the file system
  landlock,    // no user namespaces, but the kernel's Landlock: the program confines itself before
               // it starts (see LandlockRules for what that can and cannot hide)
  none,        // nothing works: programs run unguarded
};

// bubblewrap where a trial run of bwrap works, otherwise Landlock where the kernel has it,
// otherwise none; asked of the machine once per process and kept. QUORVEL_TOOL_GUARD set to
// "bubblewrap" or "landlock" allows only that one (none where it cannot run), to see what each
// gives on a machine that has both.
GuardMechanism guard_mechanism();

// The argument vector that runs `argv` under `plan` with `mechanism`; `argv` itself when the level
// is "off", under Landlock (which needs no program in between), or when nothing works. `working_dir` (empty:
// ours) is where the program starts. Throws std::system_error, as spawn_tied_child would, when the program or
// the directory is missing: the user reads the same error whether a guard runs or not.
std::vector<std::string> guarded_argv(const GuardPlan& plan, const std::vector<std::string>& argv,
                                      const std::filesystem::path& working_dir, GuardMechanism mechanism);

// bwrap reports a program ended by signal n as exit code 128 + n, as a shell does; this gives such a
// result its signal back, so that a guarded run reads as an unguarded one. (A program that exits
// with 129 to 192 on purpose reads as ended by a signal.)
void restore_signal_status(ProcessResult& result);

// The line the run log shows for what is active; `network` is the "strict" level's choice, which
// Landlock cannot carry out on every kernel.
std::string guard_log_line(SandboxLevel level, GuardMechanism mechanism, bool network = true);

// Folders under `home` that hold keys, keyrings and browser profiles, for "strict" to hide.
std::vector<std::filesystem::path> secret_folders(const std::filesystem::path& home);

}  // namespace quorvel
