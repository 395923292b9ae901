#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/process.h"

namespace quorvel::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Wall time of each of `runs` calls of `run`, in milliseconds, smallest first.
inline std::vector<double> timed_runs_ms(int runs, const std::function<void()>& run) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    run();
    samples.push_back(ms_since(start));
  }
  std::sort(samples.begin(), samples.end());
  return samples;
}

// Resident memory of this process in MiB.
inline double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// Runs this program afresh with `arguments` and returns what it printed on standard output (then on
// standard error): each measured run starts in a process of its own.
inline std::string output_of_fresh_run(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/proc/self/exe"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessRequest request;
  request.argv = std::move(argv);
  const ProcessResult result = run_process(request);
  return result.out + result.err;
}

}  // namespace quorvel::bench
