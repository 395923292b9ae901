// Argument recovery on adversarial texts of 64 KiB to 4 MiB, in microseconds per MiB: the figure must
// stay flat as the size grows. Each side runs once untimed before it is measured. Beside it, Python's re
// running the same four patterns on the same texts (bench/peers/arg_recovery_re.py), measured in the same
// run. Both count process CPU time, so that other work on a shared machine disturbs the figures less than it
// would wall-clock time.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/arg_recovery.h"

namespace {

constexpr std::size_t kSizes[] = {64 << 10, 256 << 10, 1 << 20, 4 << 20};
constexpr double kMinMeasuredSeconds = 0.3;
constexpr double kBytesPerMiB = 1 << 20;

std::string repeated_to(const std::string& unit, std::size_t size) {
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) text += unit;
  text.resize(size);
  return text;
}

std::string many_pairs(std::size_t size) {
  std::string text;
  for (std::size_t index = 0; text.size() < size; ++index)
    text += "\"k" + std::to_string(index) + "\": \"v\n\", ";
  text.resize(size);
  return text;
}

// The same texts as the Python peer builds.
struct Case {
  std::string name;
  std::function<std::string(std::size_t)> make;
};

const std::vector<Case> kCases = {
    {"unclosed_key", [](std::size_t n) { return "{\"" + std::string(n - 2, 'a'); }},
    {"backslash_value", [](std::size_t n) { return "{\"a\": \"" + std::string(n - 7, '\\'); }},
    {"deep_array", [](std::size_t n) { return std::string(n, '['); }},
    {"deep_object", [](std::size_t n) { return repeated_to("{\"a\":", n); }},
    {"many_pairs", many_pairs},
};

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// After one untimed run, so that the first touch of fresh memory (page faults, the allocator growing
// its heap) does not weigh on the largest texts, which run only once or twice.
double micros_per_mib(const std::string& text, const std::function<void(const std::string&)>& work) {
  work(text);
  const double started = cpu_seconds();
  int runs = 0;
  double elapsed = 0;
  do {
    work(text);
    ++runs;
    elapsed = cpu_seconds() - started;
  } while (elapsed < kMinMeasuredSeconds);
  return elapsed / runs * 1e6 / (static_cast<double>(text.size()) / kBytesPerMiB);
}

void run_cascade(const std::string& text) {
  quorvel::recover_arguments(text, {});
}

// The part the Python peer also does: the repair and the three pair patterns.
void run_patterns(const std::string& text) {
  quorvel::_fix_json_string(text);
  quorvel::_parse_args_fallback(text);
}

using PeerFigures = std::map<std::pair<std::string, std::size_t>, std::string>;

// Lines "<case>\t<bytes>\t<figure or skipped>"; lines starting with # are comments.
PeerFigures run_python_peer(const std::vector<std::string>& case_names, std::string& version) {
  std::string command = "/usr/bin/python3 " QUORVEL_BENCH_PEERS_DIR "/arg_recovery_re.py";
  for (const std::string& name : case_names) command += " " + name;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  PeerFigures figures;
  if (!pipe) return figures;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.starts_with("# ")) {
      version = text.substr(2);
      continue;
    }
    std::istringstream fields(text);
    std::string name;
    std::size_t size = 0;
    std::string figure;
    if (std::getline(fields, name, '\t') && fields >> size >> figure) figures[{name, size}] = figure;
  }
  return figures;
}

std::string ratio(const std::string& peer_figure, double own) {
  if (peer_figure.empty() || peer_figure == "skipped") return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx", std::stod(peer_figure) / own);
  return text;
}

}  // namespace

// Arguments name the cases to run (all when none), for profiling one at a time.
int main(int argc, char** argv) {
  const std::vector<std::string> chosen(argv + 1, argv + argc);
  struct Row {
    std::string name;
    std::size_t size;
    double cascade;
    double patterns;
  };
  std::vector<Row> rows;
  for (const Case& c : kCases) {
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), c.name) == chosen.end()) continue;
    for (const std::size_t size : kSizes) {
      const std::string text = c.make(size);
      rows.push_back({c.name, size, micros_per_mib(text, run_cascade), micros_per_mib(text, run_patterns)});
      std::fprintf(stderr, "measured %s %zu KiB\n", c.name.c_str(), size >> 10);
    }
  }
  std::string python_version = "python3";
  const PeerFigures python = run_python_peer(chosen, python_version);

  std::printf("Argument recovery, CPU microseconds per MiB of argument text (lower is better)\n");
  std::printf("  cascade:  recover_arguments, all steps\n");
  std::printf("  patterns: _fix_json_string + _parse_args_fallback (the work the peer does)\n");
  std::printf("  peer:     %s re.sub + 3x re.findall, same patterns and texts\n\n", python_version.c_str());
  std::printf("%-16s %6s %12s %12s %12s %14s %14s\n", "case", "KiB", "cascade", "patterns", "peer",
              "peer/cascade", "peer/patterns");
  for (const Row& row : rows) {
    const auto found = python.find({row.name, row.size});
    const std::string peer = found == python.end() ? "" : found->second;
    std::printf("%-16s %6zu %12.1f %12.1f %12s %14s %14s\n", row.name.c_str(), row.size >> 10, row.cascade,
                row.patterns, peer.empty() ? "missing" : peer.c_str(), ratio(peer, row.cascade).c_str(),
                ratio(peer, row.patterns).c_str());
  }
  return 0;
}
