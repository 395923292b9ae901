// search_in_files and search_files over a generated workspace of 20 000 files and 200 MiB, beside
// `grep -rnF` and `find -name` on the same tree in the same run. Both sides read from the page
// cache: one warm-up pass each comes before the timed ones. Then one 2 GiB file, with the peak
// resident memory of the process before and after searching it.

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/platform/process.h"
#include "core/plugins/builtin/file_plugin.h"
#include "core/plugins/builtin/text_encoding.h"

namespace {

namespace fs = std::filesystem;
using quorvel::Json;
using Clock = std::chrono::steady_clock;

constexpr int kTopDirs = 20;
constexpr int kSubDirs = 10;
constexpr int kFilesPerDir = 100;  // 20 * 10 * 100 = 20 000 files
constexpr std::size_t kTotalBytes = 200ULL << 20;
constexpr const char* kNeedle = "QUORVEL_NEEDLE";
constexpr int kRuns = 3;
constexpr int kPairs = 9;  // ours beside the limit row
constexpr std::size_t kBigFileBytes = std::size_t{2} << 30;

const std::vector<std::string> kWords = {"alpha", "beta",  "gamma",   "delta", "工作区", "文件",
                                         "搜索",  "error", "warning", "TODO",  "return", "value",
                                         "结果",  "data",  "the",     "of"};

// Text lines of words, CJK among them, with the needle in about one line in a thousand.
void generate_workspace(const fs::path& workspace) {
  const std::vector<std::string>& words = kWords;
  std::mt19937 random(42);
  const std::size_t file_size = kTotalBytes / (kTopDirs * kSubDirs * kFilesPerDir);
  int file_number = 0;
  for (int top = 0; top < kTopDirs; ++top) {
    for (int sub = 0; sub < kSubDirs; ++sub) {
      const fs::path directory = workspace / ("dir" + std::to_string(top)) / ("sub" + std::to_string(sub));
      fs::create_directories(directory);
      for (int f = 0; f < kFilesPerDir; ++f, ++file_number) {
        std::string content;
        content.reserve(file_size + 128);
        while (content.size() < file_size) {
          std::string line;
          while (line.size() < 72) line += words[random() % words.size()] + " ";
          if (random() % 1000 == 0) line += kNeedle;
          content += line + "\n";
        }
        const char* extension = file_number % 10 == 0 ? ".md" : (file_number % 10 == 1 ? ".log" : ".txt");
        std::ofstream(directory / ("file" + std::to_string(file_number) + extension), std::ios::binary)
            << content;
      }
    }
  }
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double wall = 1e100;
  double cpu = 1e100;
  std::size_t lines = 0;
};

std::size_t line_count(const std::string& text) {
  return text.empty() ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

template <typename Run>
Timing best_of(const Run& run, bool peer) {
  Timing best;
  run();  // warm-up
  for (int i = 0; i < kRuns; ++i) {
    const auto wall_start = Clock::now();
    const double cpu_start = peer ? children_cpu_seconds() : thread_cpu_seconds();
    const std::string output = run();
    const double cpu = (peer ? children_cpu_seconds() : thread_cpu_seconds()) - cpu_start;
    best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - wall_start).count());
    best.cpu = std::min(best.cpu, cpu);
    best.lines = line_count(output);
  }
  return best;
}

std::string peer_output(const std::vector<std::string>& argv) {
  const quorvel::ProcessResult result = quorvel::run_process({argv, {}, {}});
  return result.out.empty() ? "" : result.out.substr(0, result.out.size() - 1);  // no last line end
}

// The limit row: every file of the tree opened and read a MiB at a time into one buffer, nothing
// done with the bytes. The output is one line per file read, so the line counts tell nothing.
std::string bare_read_all(const fs::path& tree) {
  std::vector<char> buffer(std::size_t{1} << 20);
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree)) {
    if (!entry.is_regular_file()) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
    ++files;
  }
  return std::string(files > 0 ? files - 1 : 0, '\n');
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Sample {
  std::vector<double> wall;
  std::vector<double> cpu;
  void add(double wall_seconds, double cpu_seconds) {
    wall.push_back(wall_seconds);
    cpu.push_back(cpu_seconds);
  }
};

// Ours and the limit row in turns, each pair in the other order than the one before, after one
// untimed run of each: both read the same files from the same warm page cache, and a change of
// the machine's load falls on both alike.
template <typename Ours, typename Bare>
void paired_runs(const Ours& ours, const Bare& bare, int pairs, Sample& ours_sample, Sample& bare_sample) {
  ours();
  bare();
  const auto timed = [](const auto& run, Sample& sample) {
    const auto wall_start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    run();
    sample.add(std::chrono::duration<double>(Clock::now() - wall_start).count(),
               thread_cpu_seconds() - cpu_start);
  };
  for (int i = 0; i < pairs; ++i) {
    if (i % 2 == 0) {
      timed(ours, ours_sample);
      timed(bare, bare_sample);
    } else {
      timed(bare, bare_sample);
      timed(ours, ours_sample);
    }
  }
}

// The UTF-8 check alone, on 1 MiB of lines of `words`: MiB per second of thread CPU, best of three
// rounds of 200 checks.
double utf8_check_rate(const std::vector<std::string>& words) {
  std::mt19937 random(7);
  std::string text;
  while (text.size() < (std::size_t{1} << 20)) {
    std::string line;
    while (line.size() < 72) line += words[random() % words.size()] + " ";
    text += line + "\n";
  }
  double best = 1e100;
  std::size_t valid = 0;
  for (int round = 0; round < 3; ++round) {
    const double start = thread_cpu_seconds();
    for (int i = 0; i < 200; ++i) valid += quorvel::is_valid_utf8(text) ? 1 : 0;
    best = std::min(best, thread_cpu_seconds() - start);
  }
  if (valid != 600) std::printf("(the text was not valid UTF-8)\n");
  return 200.0 * static_cast<double>(text.size()) / (1 << 20) / best;
}

void report(const char* what, const Timing& ours, const char* peer_name, const Timing& peer) {
  std::printf("%-34s %8.3f s wall %8.3f s cpu  (%zu lines)\n", what, ours.wall, ours.cpu, ours.lines);
  std::printf("%-34s %8.3f s wall %8.3f s cpu  (%zu lines)\n", peer_name, peer.wall, peer.cpu, peer.lines);
  std::printf("%-34s %8.2fx wall %8.2fx cpu%s\n\n", "ratio ours/peer", ours.wall / peer.wall,
              ours.cpu / peer.cpu, ours.lines == peer.lines ? "" : "   (LINE COUNTS DIFFER)");
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "quorvel-file-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  fs::current_path(root);
  const fs::path workspace = root / "agent_workspace";

  const auto generation_start = Clock::now();
  generate_workspace(workspace);
  std::printf("generated %d files, %.0f MiB in %.1f s under %s\n\n", kTopDirs * kSubDirs * kFilesPerDir,
              static_cast<double>(kTotalBytes) / (1 << 20),
              std::chrono::duration<double>(Clock::now() - generation_start).count(), root.c_str());

  quorvel::FilePlugin plugin;
  const quorvel::ToolMap tools = plugin.get_tools_map();
  const auto call = [&](const char* tool, const Json& arguments) {
    return tools.at(tool)(arguments).get<std::string>();
  };

  const Timing search_in = best_of([&] { return call("search_in_files", {{"pattern", kNeedle}}); }, false);
  const Timing grep = best_of(
      [&] {
        return peer_output({"grep", "-rnF", kNeedle, "agent_workspace"});
      },
      true);
  report("search_in_files (needle, *)", search_in, "grep -rnF", grep);
  Sample ours_paired;
  Sample bare_paired;
  paired_runs(
      [&] {
        call("search_in_files", {{"pattern", kNeedle}});
      },
      [&] { bare_read_all(workspace); }, kPairs, ours_paired, bare_paired);
  std::printf("%-34s %8.3f s wall %8.3f s cpu  (median of %d, in turns with the next)\n", "search_in_files",
              median(ours_paired.wall), median(ours_paired.cpu), kPairs);
  std::printf("%-34s %8.3f s wall %8.3f s cpu  (median of %d)\n", "limit: bare open+read, 1 MiB reads",
              median(bare_paired.wall), median(bare_paired.cpu), kPairs);
  std::printf("%-34s %8.2f wall %8.2f cpu (medians; best runs %.2f) (goal: at least 0.6)\n\n", "bare/ours",
              median(bare_paired.wall) / median(ours_paired.wall),
              median(bare_paired.cpu) / median(ours_paired.cpu),
              *std::min_element(bare_paired.wall.begin(), bare_paired.wall.end()) /
                  *std::min_element(ours_paired.wall.begin(), ours_paired.wall.end()));

  std::printf("%-34s %8.0f MiB/s; on Devanagari, Hangul and emoji words %.0f MiB/s\n\n",
              "UTF-8 check, lines of these words", utf8_check_rate(kWords),
              utf8_check_rate({"नमस्ते", "दुनिया", "한국어", "텍스트", "😀", "🚀", "data", "of"}));

  const Timing search_md = best_of([&] { return call("search_files", {{"pattern", "*.md"}}); }, false);
  const Timing find_md = best_of(
      [&] {
        return peer_output({"find", "agent_workspace", "-name", "*.md"});
      },
      true);
  report("search_files *.md", search_md, "find -name '*.md'", find_md);

  const Timing search_all = best_of([&] { return call("search_files", {{"pattern", "*"}}); }, false);
  const Timing find_all = best_of(
      [&] {
        return peer_output({"find", "agent_workspace", "-type", "f", "-name", "*"});
      },
      true);
  report("search_files *", search_all, "find -type f -name '*'", find_all);

  // `file_search_bench tree` stops here, without writing the 2 GiB file.
  if (argc > 1 && std::string(argv[1]) == "tree") {
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(root);
    return 0;
  }
  // One file far larger than any read of ours: memory must not follow its size.
  fs::remove_all(workspace);
  fs::create_directories(workspace);
  {
    std::string block;
    while (block.size() < (1U << 20)) block += "a line of a large log file, 工作区 data value\n";
    std::ofstream big(workspace / "big.log", std::ios::binary);
    for (std::size_t written = 0; written < kBigFileBytes; written += block.size()) big << block;
    big << kNeedle << "\n";
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const Timing big_ours = best_of([&] { return call("search_in_files", {{"pattern", kNeedle}}); }, false);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const Timing big_grep = best_of(
      [&] {
        return peer_output({"grep", "-rnF", kNeedle, "agent_workspace"});
      },
      true);
  report("search_in_files, one 2 GiB file", big_ours, "grep -rnF", big_grep);
  std::printf("peak resident memory of this process: %.1f MiB before, %.1f MiB after the 2 GiB search\n",
              static_cast<double>(before.ru_maxrss) / 1024.0, static_cast<double>(after.ru_maxrss) / 1024.0);

  fs::current_path(fs::temp_directory_path());
  fs::remove_all(root);
  return 0;
}
