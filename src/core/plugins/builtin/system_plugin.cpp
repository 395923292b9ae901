#include "core/plugins/builtin/system_plugin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr double kBytesPerGigabyte = 1073741824.0;
constexpr auto kCpuSample = std::chrono::seconds(1);
constexpr const char* kUnknown = "未知";

std::string fixed(double value, int decimals) {
  char text[64];
  // snprintf keeps to the buffer size, so an enormous value would be cut off rather than written
  // past the end.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The unit is 2^30 bytes: 8589934592 gives "8.00". Converting to double first keeps the fraction
// that an integer division would lose.
std::string gigabytes(std::uint64_t bytes) {
  return fixed(static_cast<double>(bytes) / kBytesPerGigabyte, 2);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// A denied value reads "未知" instead of failing the whole listing.
std::string share_text(const std::optional<double>& share) {
  return share ? fixed(*share, 1) + "%" : std::string(kUnknown);
}

// How many entries of `size` a slice ending at `limit` keeps.
std::size_t slice_length(const Json& limit, std::size_t size) {
  // With 50 entries a limit of 20 keeps 20, 80 keeps all 50, -10 keeps 40 and -60 keeps none. The
  // result never exceeds `size`, which get_processes relies on.
  if (limit.is_null()) return size;
  // Python counts True as 1 and False as 0; without this line a boolean would fall through to the
  // refusal.
  if (limit.is_boolean()) return std::min<std::size_t>(limit.get<bool>() ? 1 : 0, size);
  // Tested before the signed case, since a value above LLONG_MAX read as long long would turn
  // negative and drop entries from the end.
  if (limit.is_number_unsigned())
    return static_cast<std::size_t>(std::min<std::uint64_t>(limit.get<std::uint64_t>(), size));
  if (limit.is_number_integer()) {
    const long long end = limit.get<long long>();
    const long long signed_size = static_cast<long long>(size);
    return static_cast<std::size_t>(end >= 0 ? std::min(end, signed_size) : std::max(0LL, signed_size + end));
  }
  // Floats end here as well, even 5.0. Inside get_processes the exception becomes the text of the
  // failure report.
  throw std::invalid_argument("slice indices must be integers or None or have an __index__ method");
}

// Only exceptions derived from std::exception are caught. A report that fails halfway is replaced
// as a whole, so no partial figures reach the reader.
template <typename Report>
std::string reported(const char* failure_prefix, Report report) {
  try {
    return report();
  } catch (const std::exception& error) {
    return std::string(failure_prefix) + error.what();
  }
}

}  // namespace

SystemPlugin::SystemPlugin(std::shared_ptr<SystemInfo> facility) : facility_(std::move(facility)) {}

std::string SystemPlugin::description() const {
  return "用于获取系统信息：CPU、内存、磁盘使用情况，运行进程等。";
}

ToolSet SystemPlugin::tools(ToolsFor /*purpose*/) {
  ToolSet tools;
  tools.add({"get_system_info",
             "获取系统基本信息（操作系统、CPU、内存等）",
             {},
             [this](const ToolArgs&) { return get_system_info(); }},
            ToolEffect::reads());
  tools.add(
      {"get_memory_info", "获取内存使用情况", {}, [this](const ToolArgs&) { return get_memory_info(); }},
      ToolEffect::reads());
  tools.add({"get_disk_info", "获取磁盘使用情况", {}, [this](const ToolArgs&) { return get_disk_info(); }},
            ToolEffect::reads());
  tools.add({"get_processes",
             "获取运行中的进程列表",
             {Param::integer("limit").advertised(20).describe("返回的进程数量").fallback(20)},
             [this](const ToolArgs& args) { return get_processes(args.json("limit")); }},
            ToolEffect::reads());
  tools.add({"get_cpu_info", "获取CPU使用情况", {}, [this](const ToolArgs&) { return get_cpu_info(); }},
            ToolEffect::reads());
  return tools;
}

std::string SystemPlugin::get_system_info() const {
  return reported("❌ 获取系统信息失败: ", [this] {
    const HostFacts host = facility_->host();
    return join_lines({"操作系统: " + host.system, "系统版本: " + host.version, "架构: " + host.machine,
                       "处理器: " + host.processor, "主机名: " + host.node,
                       "Python版本: " + facility_->python_version().value_or(kUnknown)});
  });
}

std::string SystemPlugin::get_memory_info() const {
  return reported("❌ 获取内存信息失败: ", [this] {
    const MemoryFigures memory = facility_->memory();
    return join_lines(
        {"总内存: " + gigabytes(memory.total) + " GB", "可用内存: " + gigabytes(memory.available) + " GB",
         "已用内存: " + gigabytes(memory.used) + " GB", "使用率: " + fixed(memory.percent, 1) + "%"});
  });
}

std::string SystemPlugin::get_disk_info() const {
  return reported("❌ 获取磁盘信息失败: ", [this] {
    std::vector<std::string> lines;
    for (const DiskPartition& partition : facility_->physical_partitions()) {
      DiskUsage usage;
      try {
        usage = facility_->disk_usage(partition.mountpoint);
      } catch (const std::exception&) {
        continue;  // a drive without a medium, a mount point gone meanwhile: the others still count
      }
      // The empty string closing each block puts a blank line between drives and leaves the report
      // ending in a newline.
      lines.insert(
          lines.end(),
          {partition.device + " (" + partition.mountpoint + "):",
           "  总容量: " + gigabytes(usage.total) + " GB", "  已用: " + gigabytes(usage.used) + " GB",
           "  可用: " + gigabytes(usage.free) + " GB", "  使用率: " + fixed(usage.percent, 1) + "%", ""});
    }
    // Covers a machine that lists no partitions as well as one where each of them failed to give
    // its usage.
    return lines.empty() ? std::string("无法获取磁盘信息") : join_lines(lines);
  });
}

std::string SystemPlugin::get_processes(const Json& limit) const {
  return reported("❌ 获取进程信息失败: ", [this, &limit] {
    // Ranked on the shares as the lines show them, so that equal figures stay in process-id order.
    std::vector<std::pair<double, ProcessFigures>> ranked;
    for (ProcessFigures& process : facility_->processes()) {
      // Rounds by printing and reading back: 12.34 and 12.31 both rank as 12.3, and the stable
      // sort leaves them in the order they came. A denied share ranks as 0.0, although its line
      // reads as unknown.
      const double shown = std::strtod(fixed(process.cpu_percent.value_or(0.0), 1).c_str(), nullptr);
      ranked.emplace_back(shown, std::move(process));
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Cutting after the sort is what keeps the busiest processes. The heading is added later, so a
    // limit of 0 still gives that one line.
    ranked.resize(slice_length(limit, ranked.size()));
    std::vector<std::string> lines = {"进程列表 (按CPU使用率排序):"};
    for (const auto& entry : ranked) {
      const ProcessFigures& process = entry.second;
      lines.push_back("PID: " + std::to_string(process.pid) + ", 名称: " + process.name.value_or(kUnknown) +
                      ", CPU: " + share_text(process.cpu_percent) +
                      ", 内存: " + share_text(process.memory_percent));
    }
    return join_lines(lines);
  });
}

std::string SystemPlugin::get_cpu_info() const {
  return reported("❌ 获取CPU信息失败: ", [this] {
    // The load has no unknown form: if sampling throws, the whole report fails, whereas a missing
    // count or frequency only marks its own line.
    const double load = facility_->cpu_percent(kCpuSample);
    const std::optional<int> count = facility_->logical_cpu_count();
    const std::optional<double> frequency = facility_->cpu_frequency_mhz();
    return join_lines({"CPU核心数: " + (count ? std::to_string(*count) : std::string(kUnknown)),
                       "CPU使用率: " + fixed(load, 1) + "%",
                       "CPU频率: " + (frequency ? fixed(*frequency, 2) + " MHz" : std::string(kUnknown))});
  });
}

}  // namespace quorvel
