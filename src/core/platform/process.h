#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class LandlockRules;

// What is kept of each output by default: enough for any text a person or a model reads, and a
// bound on memory when a child prints without end.
inline constexpr std::size_t kDefaultOutputLimit = std::size_t{16} * 1024 * 1024;

// One child program to run to its end: no shell in between unless argv names one.
struct ProcessRequest {
  // argv[0] without a slash is looked up on PATH; a relative one with a slash is taken from
  // `working_dir`.
  std::vector<std::string> argv;
  // Empty: the caller's own working directory.
  std::filesystem::path working_dir;
  // Empty: wait as long as the child runs.
  std::optional<std::chrono::milliseconds> timeout;
  // The most bytes kept of each output; the rest is read and dropped, so the child never stalls.
  std::size_t output_limit = kDefaultOutputLimit;
  // Null: the child is not confined by Landlock (see tool_guard).
  std::shared_ptr<const LandlockRules> landlock = nullptr;
};

struct ProcessResult {
  std::string out;                 // standard output, raw bytes, up to the output limit
  std::string err;                 // standard error, raw bytes, up to the output limit
  bool out_cut = false;            // standard output went on past the limit
  bool err_cut = false;            // standard error went on past the limit
  std::optional<int> exit_code;    // set when the child exited by itself
  std::optional<int> term_signal;  // set when a signal ended it
  // The time-out struck: the child was killed with everything it started, and with it every
  // process that still held the outputs or carried the run's mark (ToolRunMark); what was printed
  // before is kept.
  bool timed_out = false;

  // The status as a number: the exit code, or minus the signal number.
  int returncode() const { return exit_code ? *exit_code : -term_signal.value_or(0); }
};

// Runs the child in a process group of its own with an empty standard input, reading both outputs
// at once so that neither can fill up and stall it. The run ends when the child has exited and both
// outputs are closed; what the child left running (`sleep 300 &`, a daemon) is killed when it exits,
// as nothing a run starts outlives it (see spawn_tied_child). At the time-out everything the run
// started is killed with SIGKILL (see ProcessResult::timed_out).
// Throws std::system_error when the child cannot be started (missing program, bad directory).
ProcessResult run_process(const ProcessRequest& request);

// The first executable file called `name` on PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// The Python interpreter for scripts: QUORVEL_PYTHON when set, otherwise python3 from PATH.
// Throws std::system_error when neither names one.
std::filesystem::path python_interpreter();

}  // namespace quorvel
