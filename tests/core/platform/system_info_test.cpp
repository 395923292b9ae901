#include "core/platform/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/fake_proc.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::proc_stat_line;
using testing::run_python_oracle;
using testing::TempDir;

Json psutil(const std::string& expression) {
  return run_python_oracle("import json, psutil\nprint(json.dumps(" + expression + "))", nullptr);
}

TEST(LinuxSystemInfoTest, MachineFiguresMatchPsutil) {
  LinuxSystemInfo info;
  const Json oracle = psutil(
      "{'total': psutil.virtual_memory().total, 'cpus': psutil.cpu_count(), 'freq': psutil.cpu_freq() is not "
      "None,"
      " 'partitions': [[p.device, p.mountpoint, p.fstype] for p in psutil.disk_partitions()]}");
  EXPECT_EQ(info.memory().total, oracle["total"].get<std::uint64_t>());
  EXPECT_EQ(info.logical_cpu_count(), oracle["cpus"].get<int>());
  EXPECT_EQ(info.cpu_frequency_mhz().has_value(), oracle["freq"].get<bool>());
  Json partitions = Json::array();
  for (const DiskPartition& partition : info.physical_partitions()) {
    partitions.push_back({partition.device, partition.mountpoint, partition.fstype});
  }
  EXPECT_EQ(partitions, oracle["partitions"]);
}

TEST(LinuxSystemInfoTest, FirstListingHasEveryProcessOnceInIdOrderWithPsutilsNames) {
  const std::string names = "{p.pid: p.info['name'] for p in psutil.process_iter(['name'])}";
  const Json before = psutil(names);
  const std::vector<ProcessFigures> listing = LinuxSystemInfo().processes();
  const Json after = psutil(names);

  ASSERT_FALSE(listing.empty());
  std::size_t compared = 0;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const ProcessFigures& process = listing[i];
    SCOPED_TRACE(process.pid);
    if (i > 0) {
      EXPECT_LT(listing[i - 1].pid, process.pid);
    }
    EXPECT_EQ(process.cpu_percent, 0.0);
    ASSERT_TRUE(process.name.has_value());
    const std::string key = std::to_string(process.pid);
    // A kernel worker takes the name of the queue it serves at the moment, and may serve another
    // one just while it is listed and go back before psutil looks again.
    const bool renamed_by_kernel = process.name->starts_with("kworker/");
    if (before.contains(key) && after.contains(key) && before[key] == after[key] && !renamed_by_kernel) {
      // A process that neither started nor exec'd around the listing.
      EXPECT_EQ(*process.name, before[key].get<std::string>());
      ++compared;
    } else if (!before.contains(key) && !after.contains(key)) {
      EXPECT_FALSE(std::filesystem::exists("/proc/" + key)) << "listed a process psutil does not know";
    }
  }
  EXPECT_GT(compared, 0U);
}

// A small /proc and /sys laid out by hand, for states the running system will not show on demand.
class FakeKernelTest : public ::testing::Test {
 protected:
  FakeKernelTest() {
    dir_.write("proc/meminfo", "MemTotal:        8388608 kB\nMemFree:         1048576 kB\n");
    std::filesystem::create_directories(dir_.path() / "sys");
  }

  LinuxRoots roots() const { return {dir_.path() / "proc", dir_.path() / "sys"}; }

  TempDir dir_;
};

TEST_F(FakeKernelTest, ProcessesThatVanishAreSkippedAndDeniedValuesAreMissing) {
  dir_.write("proc/1/stat", proc_stat_line(1, "init", 100, 5, 2048));
  std::filesystem::create_directories(dir_.path() / "proc/2");               // ended before its stat was read
  std::filesystem::create_directories(dir_.path() / "proc/3/stat");          // a stat that cannot be read
  dir_.write("proc/4/stat", "");                                             // ended while being read
  dir_.write("proc/5/stat", proc_stat_line(5, "gnome-keyring-d", 0, 7, 0));  // the kernel cut its name
  dir_.write("proc/5/cmdline", std::string("/usr/bin/gnome-keyring-daemon\0--start\0", 38));
  dir_.write("proc/12/stat", proc_stat_line(12, "a (b) c", 0, 9, 0));
  dir_.write("proc/self/stat", "not a process");

  LinuxSystemInfo info(roots());
  const std::vector<ProcessFigures> listing = info.processes();
  ASSERT_EQ(listing.size(), 4U);
  const double page_share = 100.0 * static_cast<double>(sysconf(_SC_PAGESIZE)) / (8.0 * 1024 * 1024 * 1024);
  EXPECT_EQ(listing[0].pid, 1);
  EXPECT_EQ(listing[0].name, "init");
  EXPECT_EQ(listing[0].cpu_percent, 0.0);
  EXPECT_DOUBLE_EQ(listing[0].memory_percent.value_or(-1), 2048 * page_share);
  EXPECT_EQ(listing[1].pid, 3);
  EXPECT_FALSE(listing[1].name || listing[1].cpu_percent || listing[1].memory_percent);
  EXPECT_EQ(listing[2].name, "gnome-keyring-daemon");
  EXPECT_EQ(listing[3].name, "a (b) c");

  // Process 1 used CPU since; process 12 is a new process under a reused id.
  dir_.write("proc/1/stat", proc_stat_line(1, "init", 100 + sysconf(_SC_CLK_TCK), 5, 2048));
  dir_.write("proc/12/stat", proc_stat_line(12, "a (b) c", 500, 10, 0));
  const std::vector<ProcessFigures> second = info.processes();
  ASSERT_EQ(second.size(), 4U);
  EXPECT_GT(second[0].cpu_percent.value_or(0), 0.0);
  EXPECT_EQ(second[3].cpu_percent, 0.0);
}

TEST_F(FakeKernelTest, PhysicalPartitionsSkipPseudoMemoryAndOverlayFileSystems) {
  dir_.write("proc/filesystems",
             "nodev\tsysfs\nnodev\ttmpfs\nnodev\tproc\n\text4\nnodev\toverlay\n\tvfat\nnodev\tzfs\n");
  dir_.write("proc/self/mounts",
             "proc /proc proc rw 0 0\n"
             "/dev/sda1 / ext4 rw,relatime 0 0\n"
             "tmpfs /run tmpfs rw 0 0\n"
             "overlay /var/lib/docker/merged overlay rw 0 0\n"
             "/dev/sdb1 /media/my\\040disk vfat rw 0 0\n"
             "none /none ext4 rw 0 0\n"
             "tank/data /tank zfs rw 0 0\n");
  const auto partitions = LinuxSystemInfo(roots()).physical_partitions();
  std::vector<std::string> seen;
  for (const DiskPartition& partition : partitions) {
    seen.push_back(partition.device + " " + partition.mountpoint + " " + partition.fstype);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/dev/sda1 / ext4", "/dev/sdb1 /media/my disk vfat",
                                            "tank/data /tank zfs"}));
}

TEST_F(FakeKernelTest, FrequencyComesFromCpuinfoOrCpufreqOrIsUnknown) {
  struct Case {
    std::string cpuinfo;
    std::vector<std::string> policy_khz;
    std::optional<double> mhz;
  };
  const Case cases[] = {
      {"processor\t: 0\ncpu MHz\t\t: 2000.5\nprocessor\t: 1\ncpu MHz\t\t: 3000.5\n", {}, 2500.5},
      {"processor\t: 0\n", {"2000000", "3000000"}, 2500.0},
      {"processor\t: 0\nmodel name\t: ARM\n", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpuinfo);
    std::filesystem::remove_all(dir_.path() / "sys");
    dir_.write("proc/cpuinfo", c.cpuinfo);
    for (std::size_t i = 0; i < c.policy_khz.size(); ++i) {
      dir_.write("sys/devices/system/cpu/cpufreq/policy" + std::to_string(i) + "/scaling_cur_freq",
                 c.policy_khz[i]);
    }
    EXPECT_EQ(LinuxSystemInfo(roots()).cpu_frequency_mhz(), c.mhz);
  }
}

}  // namespace
}  // namespace quorvel
