// The runner's overhead per execute_shell call of `true`: the tool call against a bare
// posix_spawn + waitpid of the same command line with no pipes, and Python's subprocess.run with
// captured text output and a time-out, the usual way to do this job, timed inside Python.

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/process.h"
#include "core/plugins/builtin/code_plugin.h"

// Compares three ways to run the same trivial shell command: the plugin's tool, a bare spawn and
// Python's subprocess module. The tool and the bare spawn alternate in one loop, each sample
// taking wall time and this thread's CPU time, and the first ten rounds are dropped. Python times
// itself in a separate process and prints its median, which is read back from its output.
// Everything runs inside an empty temporary directory that is removed at the end.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 300;

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// index 150 of 300. The list must not be empty.
double median_microseconds(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double thread_cpu_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct Sample {
  double wall;
  double cpu;  // of this process's thread only: the runner's own work, not the child's
};

// Both kinds of call come through the same std::function, so its small cost is equal on both
// sides. Braces evaluate left to right: the wall clock is read first, and the CPU reading after it
// stays out of the wall time.
Sample sample_of(const std::function<void()>& run) {
  const auto start = Clock::now();
  const double cpu_start = thread_cpu_microseconds();
  run();
  return {std::chrono::duration<double, std::micro>(Clock::now() - start).count(),
          thread_cpu_microseconds() - cpu_start};
}

// The floor for the comparison: no pipes, no time-out and no captured output. waitpid makes the
// sample last until the shell has ended and leaves no zombie behind.
void bare_spawn() {
  char bash[] = "/bin/bash";
  char dash_c[] = "-c";
  char command[] = "true";
  char* argv[] = {bash, dash_c, command, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, bash, nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "quorvel-process-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so from here on pattern holds the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  fs::current_path(pattern);

  quorvel::CodePlugin plugin;
  const quorvel::ToolMap tools = plugin.get_tools_map();
  // A reference into tools, which therefore has to outlive the loop.
  const quorvel::ToolFunction& execute_shell = tools.at("execute_shell");

  // Interleaved, so that both see the same load on a shared machine.
  const auto tool_call = [&] { execute_shell({{"command", "true"}}); };
  std::vector<double> tool_wall, tool_cpu, bare_wall, bare_cpu;
  // 310 rounds are run and 300 kept, the same split as in the Python script below.
  for (int i = 0; i < 10 + kCalls; ++i) {
    const Sample tool_sample = sample_of(tool_call);
    const Sample bare_sample = sample_of(bare_spawn);
    if (i < 10) continue;  // warm-up
    tool_wall.push_back(tool_sample.wall);
    tool_cpu.push_back(tool_sample.cpu);
    bare_wall.push_back(bare_sample.wall);
    bare_cpu.push_back(bare_sample.cpu);
  }
  const double tool = median_microseconds(tool_wall);
  const double bare = median_microseconds(bare_wall);

  const std::string script =
      "import statistics, subprocess, time\n"
      "samples = []\n"
      "for i in range(10 + " +
      std::to_string(kCalls) +
      "):\n"
      "    start = time.perf_counter()\n"
      "    subprocess.run(['/bin/bash', '-c', 'true'], capture_output=True, text=True, timeout=30, cwd='.')\n"
      "    if i >= 10: samples.append((time.perf_counter() - start) * 1e6)\n"
      "print(statistics.median(samples))\n";
  const quorvel::ProcessResult python = quorvel::run_process({{"/usr/bin/python3", "-c", script}, {}, {}});
  // The script prints nothing but the median in microseconds, so its output converts directly.
  const double peer = std::stod(python.out);

  std::printf("median per call of /bin/bash -c true over %d calls\n", kCalls);
  std::printf("                                       wall   our CPU\n");
  std::printf("  execute_shell tool               %8.0f us %6.0f us\n", tool, median_microseconds(tool_cpu));
  std::printf("  bare posix_spawn + waitpid       %8.0f us %6.0f us\n", bare, median_microseconds(bare_cpu));
  // The overhead is the difference of two medians, not the median of the differences per round.
  std::printf("  runner overhead (tool - bare)    %8.0f us %6.0f us\n", tool - bare,
              median_microseconds(tool_cpu) - median_microseconds(bare_cpu));
  std::printf("  Python subprocess.run (peer)     %8.0f us\n", peer);
  std::printf("  ratio tool / Python              %8.2fx\n", tool / peer);

  // Steps out of the temporary directory before deleting it, so the process is not left with a
  // working directory that no longer exists.
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(pattern);
  return 0;
}
