#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One child program to run to its end: no shell in between unless argv names one.
struct ProcessRequest {
  // argv[0] without a slash is looked up on PATH; a relative one with a slash is taken from
  // `working_dir`.
  std::vector<std::string> argv;
  // Empty: the caller's own working directory.
  std::filesystem::path working_dir;
  // Empty: wait as long as the child runs.
  std::optional<std::chrono::milliseconds> timeout;
};

struct ProcessResult {
  std::string out;                 // standard output, raw bytes, in full
  std::string err;                 // standard error, raw bytes, in full
  std::optional<int> exit_code;    // set when the child exited by itself
  std::optional<int> term_signal;  // set when a signal ended it
  // The time-out struck: the child's process group was killed and what it printed is left out.
  bool timed_out = false;

  // The status as a number: the exit code, or minus the signal number.
  int returncode() const { return exit_code ? *exit_code : -term_signal.value_or(0); }
};

// Runs the child in a process group of its own with an empty standard input, reading both outputs
// at once so that neither can fill up and stall it. The run ends when the child has exited and both
// outputs are closed. At the time-out the whole group is killed with SIGKILL and the call returns
// without waiting for descendants that keep the outputs open from another group.
// Throws std::system_error when the child cannot be started (missing program, bad directory).
ProcessResult run_process(const ProcessRequest& request);

// The first executable file called `name` on PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// The Python interpreter for scripts: QUORVEL_PYTHON when set, otherwise python3 from PATH.
// Throws std::system_error when neither names one.
std::filesystem::path python_interpreter();

}  // namespace quorvel
