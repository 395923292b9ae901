// get_processes(limit=20) with at least 500 processes running, beside psutil's process_iter collecting
// the same fields (bench/peers/psutil_processes.py) over the same processes in the same run.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/platform/process.h"
#include "core/platform/system_info.h"
#include "core/plugins/builtin/system_plugin.h"
#include "core/util/json.h"

namespace {

using quorvel::bench::Clock;

// Times one listing call in this process and the same job in a Python child, over a process table
// padded to a minimum size. The idle children are forked before the first measurement and live
// until main returns, so both sides list them. The first call is timed apart from the repeated
// ones, and a listing of unexpected length ends the benchmark before any ratio is printed.
constexpr std::size_t kWantedProcesses = 500;
constexpr int kRounds = 30;
constexpr int kLimit = 20;

std::size_t running_processes() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // The entries of /proc whose names are all digits are the processes; the rest, such as
    // "meminfo", add 0.
    count += std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) ? 1 : 0;
  }
  return count;
}

// Children that only wait to be killed, so that the machine has enough processes to list.
class IdleChildren {
 public:
  explicit IdleChildren(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a benchmark that died
        pause();
        // Reached if a signal handler makes pause return. _exit leaves without running the
        // parent's cleanup in the child.
        _exit(0);
      }
      // When the system refuses more processes the loop stops, and size() reports how many were
      // really started.
      if (pid < 0) break;
      pids_.push_back(pid);
    }
  }
  ~IdleChildren() {
    // All children are signalled before the first wait, so they die in parallel; the waits then
    // remove their zombie entries.
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  // A copy would kill and wait for the same process ids a second time.
  IdleChildren(const IdleChildren&) = delete;
  IdleChildren& operator=(const IdleChildren&) = delete;

  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // With the 30 rounds used here this is index 15, the upper of the two middle values. An empty
  // vector is not allowed.
  return values[values.size() / 2];
}

std::size_t line_count(const std::string& text) {
  // The last line is expected to have no newline, so 20 newlines mean 21 lines.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace

int main() {
  const std::size_t before = running_processes();
  // The 20 extra make up for processes that exit meanwhile: with 480 running, 40 are started,
  // giving about 520.
  const IdleChildren children(before < kWantedProcesses ? kWantedProcesses - before + 20 : 0);
  const std::size_t running = running_processes();
  std::printf("processes running: %zu (%zu started for the benchmark)\n", running, children.size());

  const quorvel::SystemPlugin plugin(std::make_shared<quorvel::LinuxSystemInfo>());
  auto start = Clock::now();
  // Kept out of the steady samples so that any one-time cost stays visible and does not vanish in
  // the median.
  const std::string first_text = plugin.get_processes(kLimit);
  const double first_ms = quorvel::bench::ms_since(start);
  std::vector<double> steady;
  std::string text;
  for (int round = 0; round < kRounds; ++round) {
    start = Clock::now();
    text = plugin.get_processes(kLimit);
    steady.push_back(quorvel::bench::ms_since(start));
  }
  // Checks the first and the last listing, each expected to hold one line more than the limit.
  if (line_count(first_text) != kLimit + 1 || line_count(text) != kLimit + 1) {
    std::fprintf(stderr, "unexpected listing:\n%s\n", text.c_str());
    return 1;
  }

  // Runs while the children are still alive and does the same number of rounds.
  const quorvel::ProcessResult peer = quorvel::run_process(
      {{"/usr/bin/python3", QUORVEL_BENCH_PEERS_DIR "/psutil_processes.py", std::to_string(kRounds)},
       {},
       {}});
  if (peer.returncode() != 0) {
    std::fprintf(stderr, "psutil peer failed:\n%s\n", peer.err.c_str());
    return 1;
  }
  const quorvel::Json figures = quorvel::Json::parse(peer.out);
  if (figures["lines"].get<int>() != kLimit + 1) {
    std::fprintf(stderr, "the peer listed %d lines\n", figures["lines"].get<int>());
    return 1;
  }
  const double ours_median = median(steady);
  const double peer_first = figures["first_ms"].get<double>();
  const double peer_median = figures["median_ms"].get<double>();
  std::printf("ours   get_processes(limit=20): first call %.2f ms, then median %.2f ms over %d calls\n",
              first_ms, ours_median, kRounds);
  std::printf("psutil process_iter, same fields (%d processes): first %.2f ms, then median %.2f ms\n",
              figures["processes"].get<int>(), peer_first, peer_median);
  std::printf("ratio psutil/ours: first %.1fx, then %.1fx\n", peer_first / first_ms,
              peer_median / ours_median);
  return 0;
}
