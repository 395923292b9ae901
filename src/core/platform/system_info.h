#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct HostFacts {
  std::string system;     // "Linux", "Windows", "Darwin"
  std::string version;    // the kernel's version text
  std::string machine;    // "x86_64", "AMD64", ...
  std::string processor;  // may be empty
  std::string node;       // the network host name
};

struct MemoryFigures {
  std::uint64_t total = 0;
  std::uint64_t available = 0;  // usable by new processes without swapping
  std::uint64_t used = 0;
  double percent = 0.0;  // (total - available) against total
};

struct DiskPartition {
  std::string device;
  std::string mountpoint;
  std::string fstype;
};

struct DiskUsage {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t free = 0;  // what an unprivileged user may still write
  double percent = 0.0;    // used against what an unprivileged user can reach
};

// One process of a listing; a value that access rights deny is missing.
struct ProcessFigures {
  int pid = 0;
  std::optional<std::string> name;
  std::optional<double> cpu_percent;  // of one CPU, so above 100 on several cores
  std::optional<double> memory_percent;
};

// Machine figures as the system reports them. Another system implements this interface.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  virtual HostFacts host() = 0;
  // major.minor.micro of the interpreter that Python scripts run with; nothing when none runs.
  virtual std::optional<std::string> python_version() = 0;
  virtual MemoryFigures memory() = 0;
  // Mounted partitions of physical devices, in mount-table order.
  virtual std::vector<DiskPartition> physical_partitions() = 0;
  // Throws when the usage cannot be read (a drive without a medium, a vanished mount point).
  virtual DiskUsage disk_usage(const std::string& mountpoint) = 0;
  // Every process in ascending id order, without waiting: a CPU share is the use since the
  // previous listing that saw the same process, and 0.0 for a process seen for the first time.
  virtual std::vector<ProcessFigures> processes() = 0;
  // System-wide load over `sample`; blocks for that long.
  virtual double cpu_percent(std::chrono::milliseconds sample) = 0;
  virtual std::optional<int> logical_cpu_count() = 0;
  virtual std::optional<double> cpu_frequency_mhz() = 0;
};

// The facility every System Info plugin of this run shares: CPU shares are measured against the
// previous reading of the same process in the run, also across engine replacements.
std::shared_ptr<SystemInfo> shared_system_info();

// Where the Linux kernel publishes its figures; tests point these at prepared trees.
struct LinuxRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

class LinuxSystemInfo final : public SystemInfo {
 public:
  explicit LinuxSystemInfo(LinuxRoots roots = {});

  HostFacts host() override;
  std::optional<std::string> python_version() override;
  MemoryFigures memory() override;
  std::vector<DiskPartition> physical_partitions() override;
  DiskUsage disk_usage(const std::string& mountpoint) override;
  std::vector<ProcessFigures> processes() override;
  double cpu_percent(std::chrono::milliseconds sample) override;
  std::optional<int> logical_cpu_count() override;
  std::optional<double> cpu_frequency_mhz() override;

 private:
  // What the previous listing read of one process; the start time tells a reused id apart.
  struct ProcessReading {
    unsigned long long start_ticks = 0;
    double cpu_seconds = 0.0;
    std::chrono::steady_clock::time_point taken;
    std::string kernel_name;  // cut to 15 bytes by the kernel
    std::string name;
  };

  const ProcessReading* previous_reading(int pid, unsigned long long start_ticks) const;
  std::string root_device_name(const std::string& device) const;

  LinuxRoots roots_;
  // Engines of one run may overlap briefly (a turn ending on the old one), so listings lock.
  std::mutex readings_mutex_;
  std::map<int, ProcessReading> readings_;
  std::once_flag python_version_asked_;
  std::optional<std::string> python_version_;
};

}  // namespace quorvel
