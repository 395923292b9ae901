/*
 * Checks the texts the system plugin returns, in two ways. Tests on the real host build it over
 * the running kernel and compare its lines with what platform and psutil report from Python;
 * others feed it fixed figures or a fake proc tree in a temporary directory, so that whole outputs
 * can be spelled out. lines_of and parse_listing turn a report back into values for the first
 * kind. CPU shares are measured between two listings of one plugin, so the test of them depends on
 * its call order.
 */
#include "core/plugins/builtin/system_plugin.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/child_process.h"
#include "support/fake_proc.h"
#include "support/python_oracle.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::run_python_oracle;
using testing::ScopedEnv;
using testing::TempDir;

Json python(const std::string& expression) {
  return run_python_oracle("import json, platform, psutil, sys\nprint(json.dumps(" + expression + "))",
                           nullptr);
}

// The pattern also matches an empty rest, so the loop ends by its second condition, once both line
// and rest are empty. Blank lines in the middle survive: "a\n\nb\n" gives "a", "", "b". A blank
// line at the very end is dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  re2::StringPiece rest(text);
  while (RE2::Consume(&rest, "([^\n]*)\n?", &line) && !(line.empty() && rest.empty())) lines.push_back(line);
  return lines;
}

struct ListedProcess {
  int pid = 0;
  std::string name;
  double cpu = 0.0;
};

// Reads a listing back strictly: a process that shows 未知 for its CPU or memory share fails the
// match. Mismatches are recorded and the loop goes on. The text must not be empty, because at(0)
// would throw.
std::vector<ListedProcess> parse_listing(const std::string& text) {
  std::vector<ListedProcess> listed;
  const auto lines = lines_of(text);
  EXPECT_EQ(lines.at(0), "进程列表 (按CPU使用率排序):");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ListedProcess process;
    EXPECT_TRUE(RE2::FullMatch(lines[i], "PID: (\\d+), 名称: (.*), CPU: (\\d+\\.\\d)%, 内存: \\d+\\.\\d%",
                               &process.pid, &process.name, &process.cpu))
        << lines[i];
    listed.push_back(process);
  }
  return listed;
}

// The two sides are compared as serialized text, so an added key such as "required" shows as a
// difference.
TEST(SystemPluginTest, DefinitionsListTheFiveToolsWithoutARequiredList) {
  const Json expected = Json::parse(R"([
    {"type": "function", "function": {"name": "get_system_info", "description": "获取系统基本信息（操作系统、CPU、内存等）",
      "parameters": {"type": "object", "properties": {}}}},
    {"type": "function", "function": {"name": "get_memory_info", "description": "获取内存使用情况",
      "parameters": {"type": "object", "properties": {}}}},
    {"type": "function", "function": {"name": "get_disk_info", "description": "获取磁盘使用情况",
      "parameters": {"type": "object", "properties": {}}}},
    {"type": "function", "function": {"name": "get_processes", "description": "获取运行中的进程列表",
      "parameters": {"type": "object", "properties": {
        "limit": {"type": "integer", "default": 20, "description": "返回的进程数量"}}}}},
    {"type": "function", "function": {"name": "get_cpu_info", "description": "获取CPU使用情况",
      "parameters": {"type": "object", "properties": {}}}}
  ])");
  SystemPlugin plugin;
  EXPECT_EQ(plugin.get_tools_definition().dump(), expected.dump());
  EXPECT_EQ(plugin.name(), "System Info");
  EXPECT_FALSE(plugin.provides_set_root_window());
}

TEST(SystemPluginTest, HostFactsAndPythonVersionMatchPython) {
  const Json oracle = python(
      "{'host': [platform.system(), platform.version(), platform.machine(), platform.node()],"
      " 'python': '%d.%d.%d' % sys.version_info[:3]}");
  const ScopedEnv interpreter("QUORVEL_PYTHON", "/usr/bin/python3");
  const auto lines = lines_of(SystemPlugin(std::make_shared<LinuxSystemInfo>()).get_system_info());
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[0], "操作系统: " + oracle["host"][0].get<std::string>());
  EXPECT_EQ(lines[1], "系统版本: " + oracle["host"][1].get<std::string>());
  EXPECT_EQ(lines[2], "架构: " + oracle["host"][2].get<std::string>());
  EXPECT_TRUE(lines[3].starts_with("处理器: ")) << lines[3];
  EXPECT_EQ(lines[4], "主机名: " + oracle["host"][3].get<std::string>());
  EXPECT_EQ(lines[5], "Python版本: " + oracle["python"].get<std::string>());
}

TEST(SystemPluginTest, WithoutAnInterpreterThePythonVersionIsUnknown) {
  TempDir dir;
  // Nothing is ever written at this path, so no interpreter can be started from it. The newline in
  // the check below shows that other lines still come before the fallback.
  const ScopedEnv interpreter("QUORVEL_PYTHON", (dir.path() / "no-python").string());
  const std::string info = SystemPlugin(std::make_shared<LinuxSystemInfo>()).get_system_info();
  EXPECT_TRUE(info.ends_with("\nPython版本: 未知")) << info;
}

TEST(SystemPluginTest, DiskAndCpuReportsMatchPsutil) {
  const Json oracle = python(
      "{'cpus': psutil.cpu_count(), 'freq': psutil.cpu_freq() is not None,"
      " 'disks': [f'{p.device} ({p.mountpoint}):' for p in psutil.disk_partitions()]}");
  const SystemPlugin plugin(std::make_shared<LinuxSystemInfo>());

  std::vector<std::string> heads;
  const std::string disks = plugin.get_disk_info();
  for (const std::string& line : lines_of(disks)) {
    // Indented lines are a partition's figures. The headings that remain keep their report order,
    // because the arrays are compared element by element with psutil's.
    if (!line.empty() && !line.starts_with("  ")) heads.push_back(line);
  }
  EXPECT_EQ(Json(heads), oracle["disks"]);
  EXPECT_TRUE(disks.ends_with("%\n")) << disks;

  const auto cpu = lines_of(plugin.get_cpu_info());
  ASSERT_EQ(cpu.size(), 3U);
  EXPECT_EQ(cpu[0], "CPU核心数: " + std::to_string(oracle["cpus"].get<int>()));
  EXPECT_TRUE(RE2::FullMatch(cpu[1], "CPU使用率: \\d+\\.\\d%")) << cpu[1];
  EXPECT_TRUE(
      RE2::FullMatch(cpu[2], oracle["freq"].get<bool>() ? "CPU频率: \\d+\\.\\d\\d MHz" : "CPU频率: 未知"))
      << cpu[2];
}

TEST(SystemPluginTest, ASecondListingRanksByUseSinceTheFirst) {
  // Gives its id, then burns CPU and says so after every 50 ms of CPU time it used.
  testing::ChildProcess busy(
      {"/usr/bin/python3", "-c",
       "import os, time\nprint(os.getpid(), flush=True)\nt = time.process_time()\nwhile True:\n"
       "    if time.process_time() - t >= 0.05:\n        t = time.process_time()\n"
       "        print('.', end='', flush=True)\n"},
      {}, std::filesystem::current_path());
  // The first dot can only follow the newline after the id, so once it is seen the id is complete.
  // stoi then reads the digits and stops at that newline.
  ASSERT_TRUE(
      busy.read_until([](const std::string& out) { return out.find('.') != std::string::npos; }, 20s));
  const int busy_pid = std::stoi(busy.out());
  const SystemPlugin plugin(std::make_shared<LinuxSystemInfo>());

  // The large limit keeps the cut from hiding the busy process. With no earlier listing to measure
  // from, each share is 0.0 and the ties fall back to ascending process id.
  const auto first = parse_listing(plugin.get_processes(100000));
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].cpu, 0.0) << first[i].pid;
    if (i > 0) {
      EXPECT_LT(first[i - 1].pid, first[i].pid);
    }
  }
  // Reports still in the pipe came before the listing; two fresh ones mean 50 ms of CPU time after it.
  busy.read_until([](const std::string&) { return false; }, 50ms);
  // The first fresh dot may count CPU time spent partly before the listing. The 50 ms behind the
  // second dot begin at the first one, so they lie wholly after it.
  const std::size_t reported = busy.out().size();
  ASSERT_TRUE(busy.read_until([&](const std::string& out) { return out.size() >= reported + 2; }, 20s));

  const auto second = parse_listing(plugin.get_processes(100000));
  bool busy_listed = false;
  for (std::size_t i = 0; i < second.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(second[i - 1].cpu, second[i].cpu) << "not sorted at " << second[i].pid;
    }
    if (second[i].pid == busy_pid) {
      busy_listed = true;
      EXPECT_GT(second[i].cpu, 0.0);
      // Linux takes this name from the file name the program was started by, so it reads python3
      // even where that path is a link to a versioned binary.
      EXPECT_EQ(second[i].name, "python3");
    }
  }
  EXPECT_TRUE(busy_listed);
}

// A facility that lists fixed figures: CPU shares that differ only below the shown decimal cannot
// be had from a real kernel on demand. Only the listing is asked for.
class FixedListing : public SystemInfo {
 public:
  explicit FixedListing(std::vector<ProcessFigures> processes) : processes_(std::move(processes)) {}
  std::vector<ProcessFigures> processes() override { return processes_; }
  HostFacts host() override { return {}; }
  std::optional<std::string> python_version() override { return std::nullopt; }
  MemoryFigures memory() override { return {}; }
  std::vector<DiskPartition> physical_partitions() override { return {}; }
  DiskUsage disk_usage(const std::string&) override { return {}; }
  double cpu_percent(std::chrono::milliseconds) override { return 0.0; }
  std::optional<int> logical_cpu_count() override { return std::nullopt; }
  std::optional<double> cpu_frequency_mhz() override { return std::nullopt; }

 private:
  std::vector<ProcessFigures> processes_;
};

// Ranking uses the share as rounded for display, with the lower process id first among equals.
// 1.26 and 1.34 both show 1.3, so 12 stays ahead of 13 although its raw share is smaller; likewise
// 0.26, 0.34 and 0.3 keep the order 3, 5, 7. An unknown share ranks as 0.0, which puts 9 between 8
// (0.04) and 11.
TEST(SystemPluginTest, SharesThatShowTheSameRankInProcessIdOrder) {
  const auto process = [](int pid, std::optional<double> cpu) {
    return ProcessFigures{pid, "p" + std::to_string(pid), cpu, 1.0};
  };
  const SystemPlugin plugin(std::make_shared<FixedListing>(std::vector<ProcessFigures>{
      process(3, 0.26), process(5, 0.34), process(7, 0.3), process(8, 0.04), process(9, std::nullopt),
      process(11, 0.0), process(12, 1.26), process(13, 1.34)}));
  EXPECT_EQ(plugin.get_processes(),
            "进程列表 (按CPU使用率排序):\n"
            "PID: 12, 名称: p12, CPU: 1.3%, 内存: 1.0%\n"
            "PID: 13, 名称: p13, CPU: 1.3%, 内存: 1.0%\n"
            "PID: 3, 名称: p3, CPU: 0.3%, 内存: 1.0%\n"
            "PID: 5, 名称: p5, CPU: 0.3%, 内存: 1.0%\n"
            "PID: 7, 名称: p7, CPU: 0.3%, 内存: 1.0%\n"
            "PID: 8, 名称: p8, CPU: 0.0%, 内存: 1.0%\n"
            "PID: 9, 名称: p9, CPU: 未知, 内存: 1.0%\n"
            "PID: 11, 名称: p11, CPU: 0.0%, 内存: 1.0%");
}

class FakeKernelPluginTest : public ::testing::Test {
 protected:
  // Called by the tests that need a readable kernel rather than by a constructor, because the
  // failure test depends on proc being absent.
  void write_kernel() {
    dir_.write("proc/meminfo",
               "MemTotal:        8388608 kB\nMemFree:         1048576 kB\nMemAvailable:    4194304 kB\n"
               "Buffers:          102400 kB\nCached:          1048576 kB\nSReclaimable:      51200 kB\n");
    for (int pid = 1; pid <= 4; ++pid) {
      dir_.write("proc/" + std::to_string(pid) + "/stat",
                 testing::proc_stat_line(pid, "p" + std::to_string(pid)));
    }
    // A directory in the file's place makes the read fail for root too, which taking away
    // permissions would not.
    std::filesystem::create_directories(dir_.path() / "proc/9/stat");  // a process that denies its figures
  }

  // Builds a new plugin at each call, so no CPU sample carries over and a test can rewrite the
  // tree in between.
  SystemPlugin plugin() const {
    return SystemPlugin(
        std::make_shared<LinuxSystemInfo>(LinuxRoots{dir_.path() / "proc", dir_.path() / "sys"}));
  }

  TempDir dir_;
};

// A gigabyte is 1048576 kB here. Used memory is the total less free, buffers, cached and
// reclaimable slab: 8388608 - 1048576 - 102400 - 1048576 - 51200 = 6137856 kB, or 5.85 GB. The
// percentage comes from available memory instead, (8 - 4) / 8 = 50.0%, so it does not follow from
// the used figure.
TEST_F(FakeKernelPluginTest, MemoryIsReportedInGigabytesOfTwoToTheThirty) {
  write_kernel();
  EXPECT_EQ(plugin().get_memory_info(),
            "总内存: 8.00 GB\n可用内存: 4.00 GB\n已用内存: 5.85 GB\n使用率: 50.0%");
}

// The limit acts like the end of a Python slice over the five processes: 2 keeps the first two,
// 100 and null keep all, -4 drops four from the end and leaves one, -10 leaves none, and a string
// is refused with Python's own message. An accepted limit still gives the heading.
TEST_F(FakeKernelPluginTest, LimitCutsTheListingAndADeniedProcessStaysInIt) {
  write_kernel();
  struct Case {
    Json limit;
    std::string listing;
  };
  const std::string header = "进程列表 (按CPU使用率排序):";
  const std::string all = header +
                          "\nPID: 1, 名称: p1, CPU: 0.0%, 内存: 0.0%\nPID: 2, 名称: p2, CPU: 0.0%, 内存: 0.0%"
                          "\nPID: 3, 名称: p3, CPU: 0.0%, 内存: 0.0%\nPID: 4, 名称: p4, CPU: 0.0%, 内存: 0.0%"
                          "\nPID: 9, 名称: 未知, CPU: 未知, 内存: 未知";
  const Case cases[] = {
      {0, header},
      {2, header + "\nPID: 1, 名称: p1, CPU: 0.0%, 内存: 0.0%\nPID: 2, 名称: p2, CPU: 0.0%, 内存: 0.0%"},
      {100, all},
      {nullptr, all},
      {-4, header + "\nPID: 1, 名称: p1, CPU: 0.0%, 内存: 0.0%"},
      {-10, header},
      {"5", "❌ 获取进程信息失败: slice indices must be integers or None or have an __index__ method"},
  };
  const SystemPlugin system = plugin();
  // The map comes from a temporary copy that is destroyed at the end of this statement, so the
  // handler called after the loop has to hold what it needs by itself.
  const ToolMap tools = SystemPlugin(system).get_tools_map();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit.dump());
    EXPECT_EQ(system.get_processes(c.limit), c.listing);
  }
  EXPECT_EQ(tools.at("get_processes")(Json::object()), all) << "the default limit is 20";
}

TEST_F(FakeKernelPluginTest, PartitionsWhoseUsageCannotBeReadAreLeftOut) {
  write_kernel();
  dir_.write("proc/filesystems", "nodev\tproc\n\text4\n");
  // Never created, so asking for its usage fails. As the sole mount it leaves nothing to report
  // and the fallback text appears; beside a mount that exists it is passed over silently.
  const std::string gone = (dir_.path() / "unplugged").string();
  dir_.write("proc/self/mounts", "/dev/sdz9 " + gone + " ext4 rw 0 0\n");
  EXPECT_EQ(plugin().get_disk_info(), "无法获取磁盘信息");

  const std::string here = dir_.path().string();
  dir_.write("proc/self/mounts", "/dev/sdz9 " + gone + " ext4 rw 0 0\n/dev/sda1 " + here + " ext4 rw 0 0\n");
  const std::string report = plugin().get_disk_info();
  // The sizes belong to whatever real file system holds the temporary directory, so only their
  // format is checked.
  EXPECT_TRUE(RE2::FullMatch(report, "/dev/sda1 \\(" + RE2::QuoteMeta(here) +
                                         "\\):\n  总容量: \\d+\\.\\d\\d GB\n  已用: \\d+\\.\\d\\d GB\n"
                                         "  可用: \\d+\\.\\d\\d GB\n  使用率: \\d+\\.\\d%\n"))
      << report;
}

// Without write_kernel there is no proc directory, so each tool names the file it could not open
// after its own prefix. The listing returns the error alone, without its heading.
TEST_F(FakeKernelPluginTest, EachToolReportsItsOwnFailureLine) {
  const SystemPlugin system = plugin();
  const std::string missing = ": " + (dir_.path() / "proc").string();
  EXPECT_EQ(system.get_memory_info(), "❌ 获取内存信息失败" + missing + "/meminfo: No such file or directory");
  EXPECT_EQ(system.get_disk_info(),
            "❌ 获取磁盘信息失败" + missing + "/filesystems: No such file or directory");
  EXPECT_EQ(system.get_processes(), "❌ 获取进程信息失败" + missing + "/meminfo: No such file or directory");
  EXPECT_EQ(system.get_cpu_info(), "❌ 获取CPU信息失败" + missing + "/stat: No such file or directory");
}

}  // namespace
}  // namespace quorvel
