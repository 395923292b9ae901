/*
 * Answers questions about the Linux machine it runs on, from its name and CPU load to its disks
 * and running processes, out of procfs, sysfs and a few system calls. The helpers read a kernel
 * file whole, cut it into views of lines and fields and turn those into numbers; the
 * LinuxSystemInfo methods combine the results into the figures they return. A missing optional
 * source leads to a fallback or an empty value, while a file read through read_required throws
 * std::system_error. State kept between calls is small: the Python version, asked for once, and
 * the last process readings, guarded by a mutex, from which the next listing works out CPU shares.
 */
#include "core/platform/system_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <set>
#include <system_error>
#include <thread>

#include "core/platform/process.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;

// A whole kernel text file. procfs reports a size of 0, so read until the end.
struct FileText {
  // After a failed read this still holds what arrived before the failure, so a caller tells
  // success by `error` and not by whether the text is empty.
  std::string text;
  int error = 0;  // errno of the failed open or read; 0 on success
};

// Never throws for a file that cannot be opened or read; the errno goes into the result, so that
// callers can tell a vanished process from a real failure. O_CLOEXEC keeps the descriptor out of
// children that another thread may start meanwhile.
FileText read_kernel_file(const fs::path& path) {
  FileText result;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  char buffer[8192];
  while (true) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
      result.text.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      // A count of 0 is the only sign of the end. A short read is not one, since procfs may hand
      // out less than the buffer holds.
      break;
    } else if (errno != EINTR) {
      // Saved before close, which may change errno. EINTR does not come here: the loop just reads
      // again.
      result.error = errno;
      break;
    }
  }
  close(fd);
  return result;
}

// For files without which there is no answer: a failure becomes a std::system_error carrying the
// path.
std::string read_required(const fs::path& path) {
  FileText file = read_kernel_file(path);
  if (file.error != 0) throw std::system_error(file.error, std::generic_category(), path.string());
  return std::move(file.text);
}

// The lines are views into `text`, so its buffer must outlive them. A final newline adds no empty
// line, but blank lines in between are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Runs of blanks and tabs count as one separator, and no field is ever empty, so callers may use
// front() or back() of a field unchecked. The fields are views into `line`.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    if (pos > start) fields.push_back(line.substr(start, pos - start));
  }
  return fields;
}

// The characters go through unsigned char because isspace is undefined for negative values, which
// bytes above 127 have where char is signed.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The whole text must be the number: "42" parses, while "42kB", " 42", an empty text or a value
// out of range for the type gives nothing. from_chars does not depend on the locale, so the
// decimal point stays a point.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value after the colon of each /proc/cpuinfo line whose key starts with `key` (lower case).
std::vector<std::string_view> cpuinfo_values(std::string_view cpuinfo, std::string_view key) {
  // A line such as "cpu MHz : 2400.000" gives "2400.000" for the key "cpu mhz". The results point
  // into `cpuinfo`, so the caller must keep that text alive while using them.
  std::vector<std::string_view> values;
  for (const std::string_view line : split_lines(cpuinfo)) {
    if (!ascii_starts_with_ignoring_case(line, key)) continue;
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) values.push_back(trimmed(line.substr(colon + 1)));
  }
  return values;
}

// /proc/meminfo as bytes per key ("MemTotal" -> ...).
std::map<std::string, std::uint64_t, std::less<>> read_meminfo(const fs::path& proc) {
  std::map<std::string, std::uint64_t, std::less<>> values;
  const std::string text = read_required(proc / "meminfo");
  for (const std::string_view line : split_lines(text)) {
    const auto fields = split_fields(line);
    if (fields.size() < 2 || fields[0].back() != ':') continue;
    const auto number = parse_number<std::uint64_t>(fields[1]);
    if (!number) continue;
    // A line without a unit is a plain count and stays as it is; "MemTotal: 2048 kB" is stored as
    // 2097152.
    const bool in_kib = fields.size() > 2 && fields[2] == "kB";
    values.emplace(std::string(fields[0].substr(0, fields[0].size() - 1)), in_kib ? *number * 1024 : *number);
  }
  return values;
}

// A missing key reads as 0, just like a key whose value is 0. Where the difference matters, the
// caller has to look for the key itself, as memory() does for MemAvailable.
std::uint64_t meminfo_value(const std::map<std::string, std::uint64_t, std::less<>>& values,
                            std::string_view key) {
  const auto found = values.find(key);
  return found == values.end() ? 0 : found->second;
}

// A whole of 0 gives 0 instead of a division by zero, as for a file system without blocks or two
// CPU readings without a tick between them.
double percent_of(double part, double whole) {
  return whole == 0.0 ? 0.0 : part / whole * 100.0;
}

// Mount-table fields write space, tab, newline and backslash as a backslash and three octal digits.
bool is_octal_escape(std::string_view field, std::size_t pos) {
  // The length is checked before the digits are looked at, so a backslash near the end of the
  // field is taken literally and nothing past the end is read.
  if (field[pos] != '\\' || pos + 3 >= field.size()) return false;
  return std::all_of(field.begin() + static_cast<std::ptrdiff_t>(pos) + 1,
                     field.begin() + static_cast<std::ptrdiff_t>(pos) + 4,
                     [](char c) { return c >= '0' && c <= '7'; });
}

// Must run after the line was split into fields, since the escapes are what keeps a name with
// blanks in one field. "/mnt/my\040disk" becomes "/mnt/my disk": 0*64 + 4*8 + 0 is 32, the space.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (is_octal_escape(field, i)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// File system types backed by a device: every type the kernel lists without "nodev", and zfs.
std::set<std::string, std::less<>> physical_fstypes(const fs::path& proc) {
  std::set<std::string, std::less<>> types;
  const std::string text = read_required(proc / "filesystems");
  for (const std::string_view line : split_lines(text)) {
    const auto fields = split_fields(line);
    // A line with a single field has no "nodev" in front, so the field is the type itself.
    if (fields.size() == 1) types.emplace(fields[0]);
    if (fields.size() == 2 && fields[0] == "nodev" && fields[1] == "zfs") types.emplace(fields[1]);
  }
  return types;
}

struct ProcessStat {
  std::string name;
  double cpu_seconds = 0.0;
  unsigned long long start_ticks = 0;
  std::uint64_t resident_pages = 0;
};

// Parses /proc/<pid>/stat. The name sits in parentheses and may itself hold spaces and parentheses.
std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  const auto fields = split_fields(text.substr(close + 1));
  // Counted from the state field, the third of the line.
  constexpr std::size_t kUserTime = 11, kSystemTime = 12, kStartTime = 19, kResident = 21;
  // The highest index used below is kResident, so this one check covers the other three. Index 0
  // is field 3 of the line, which makes index 11 field 14 and index 21 field 24.
  if (fields.size() <= kResident) return std::nullopt;
  const auto user = parse_number<unsigned long long>(fields[kUserTime]);
  const auto system = parse_number<unsigned long long>(fields[kSystemTime]);
  const auto start = parse_number<unsigned long long>(fields[kStartTime]);
  const auto resident = parse_number<long long>(fields[kResident]);
  if (!user || !system || !start || !resident) return std::nullopt;
  // Asked once and kept, as the tick rate does not change while the program runs. At 100 ticks a
  // second, 200 user and 50 system ticks make 2.5 seconds.
  static const double kTicksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  ProcessStat stat;
  stat.name = utf8::sanitized(text.substr(open + 1, close - open - 1));
  stat.cpu_seconds = static_cast<double>(*user + *system) / kTicksPerSecond;
  stat.start_ticks = *start;
  // The kernel's figure is signed; a negative one is raised to 0 before the cast, which would
  // otherwise turn it into a huge page count.
  stat.resident_pages = static_cast<std::uint64_t>(std::max(0LL, *resident));
  return stat;
}

// The kernel keeps 15 bytes of a name; the command line usually holds all of it.
std::string extended_name(const std::string& short_name, const fs::path& process_dir) {
  // A name this short was not cut off, so the command line need not be read.
  if (utf8::code_point_count(short_name) < 15) return short_name;
  const FileText cmdline = read_kernel_file(process_dir / "cmdline");
  // Kernel threads have an empty command line, and the process may have ended by now; both keep
  // the short name.
  if (cmdline.error != 0 || cmdline.text.empty()) return short_name;
  std::string_view data = cmdline.text;
  // Programs that rewrite their title often separate words with spaces instead of NULs.
  const char separator = data.back() == '\0' ? '\0' : ' ';
  if (data.back() == separator) data.remove_suffix(1);
  auto first_end = data.find(separator);
  // A title rewritten with spaces may still end in a single NUL. With that one removed and no
  // other left, the program ends at the first space.
  if (separator == '\0' && first_end == std::string_view::npos) first_end = data.find(' ');
  const std::string_view program = data.substr(0, first_end);
  const auto slash = program.rfind('/');
  const std::string full =
      utf8::sanitized(slash == std::string_view::npos ? program : program.substr(slash + 1));
  // The longer name is taken only if it continues the kernel's: "gnome-settings-" grows to
  // "gnome-settings-daemon". A script run by an interpreter, or a thread-set name, does not match
  // the program and keeps the kernel's name.
  return full.starts_with(short_name) ? full : short_name;
}

// ENOENT comes from opening a file of a process that is already gone, ESRCH from reading one whose
// process ended after the open.
bool is_vanished(int error) {
  return error == ENOENT || error == ESRCH;
}

std::vector<int> process_ids(const fs::path& proc) {
  std::vector<int> ids;
  std::error_code error;
  for (fs::directory_iterator it(proc, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Turning the number back into text admits only the plain decimal form, so an entry such as
    // "007" is not taken for process 7.
    if (const auto pid = parse_number<int>(name); pid && *pid > 0 && std::to_string(*pid) == name) {
      ids.push_back(*pid);
    }
  }
  // The loop also ends on an error, so it is checked here; otherwise a listing broken off halfway
  // would pass for a full one.
  if (error) throw std::system_error(error, proc.string());
  std::sort(ids.begin(), ids.end());
  return ids;
}

struct CpuTimes {
  std::vector<double> fields;  // user nice system idle iowait irq softirq steal guest guest_nice
};

CpuTimes read_cpu_times(const fs::path& proc) {
  const std::string text = read_required(proc / "stat");
  for (const std::string_view line : split_lines(text)) {
    const auto fields = split_fields(line);
    // Only the line for all CPUs together matches; those of single CPUs are named "cpu0", "cpu1"
    // and so on.
    if (fields.empty() || fields[0] != "cpu") continue;
    CpuTimes times;
    for (std::size_t i = 1; i < fields.size(); ++i)
      times.fields.push_back(parse_number<double>(fields[i]).value_or(0.0));
    // Older kernels list fewer columns. Padding with zeros to at least ten lets busy_percent index
    // up to guest_nice without a check.
    times.fields.resize(std::max<std::size_t>(times.fields.size(), 10), 0.0);
    return times;
  }
  throw std::runtime_error((proc / "stat").string() + ": no cpu line");
}

// Busy share of the time between two readings. Guest time is already counted in user time.
double busy_percent(const CpuTimes& before, const CpuTimes& after) {
  enum { kIdle = 3, kIowait = 4, kGuest = 8, kGuestNice = 9 };
  // `after` is indexed by the length of `before`, so it must have at least as many fields; two
  // readings from the same kernel do.
  std::vector<double> delta(before.fields.size());
  // Some counters, iowait among them, can go backwards a little between readings; a negative step
  // counts as none.
  for (std::size_t i = 0; i < delta.size(); ++i) delta[i] = std::max(0.0, after.fields[i] - before.fields[i]);
  double all = 0.0;
  for (const double value : delta) all += value;
  // Without this, guest time would be in the sum twice. With steps of user 30 (guest 20 of it),
  // system 10, idle 50 and iowait 10, the sum is 120 - 20 = 100 and the busy part 100 - 50 - 10 =
  // 40 percent.
  all -= delta[kGuest] + delta[kGuestNice];
  const double busy = all - delta[kIdle] - delta[kIowait];
  return std::clamp(percent_of(busy, all), 0.0, 100.0);
}

// Reads from the first digit to the end, so "policy12" gives 12. A name without digits, or with
// other text after them, gives 0.
int numeric_suffix(const std::string& name) {
  const auto digits = name.find_first_of("0123456789");
  return digits == std::string::npos ? 0 : parse_number<int>(name.substr(digits)).value_or(0);
}

// cpufreq directories, one per policy (or per CPU on older kernels), in numeric order.
std::vector<fs::path> cpufreq_dirs(const fs::path& sys) {
  std::vector<fs::path> dirs;
  std::error_code error;
  for (fs::directory_iterator it(sys / "devices/system/cpu/cpufreq", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("policy") && name.size() > 6 && std::isdigit(static_cast<unsigned char>(name[6]))) {
      dirs.push_back(it->path());
    }
  }
  // A missing cpufreq directory only sets `error` and leaves the list empty, which leads here.
  // Constructing the next iterator sets `error` anew.
  if (dirs.empty()) {
    for (fs::directory_iterator it(sys / "devices/system/cpu", error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("cpu") && name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[3])) &&
          fs::exists(it->path() / "cpufreq")) {
        dirs.push_back(it->path() / "cpufreq");
      }
    }
  }
  // Sorting the paths as text would put "policy10" before "policy2". A per-CPU path ends in
  // "cpufreq", so its number is taken from the parent, as in "cpu3/cpufreq".
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    const auto number = [](const fs::path& dir) {
      const std::string leaf =
          dir.filename() == "cpufreq" ? dir.parent_path().filename().string() : dir.filename().string();
      return numeric_suffix(leaf);
    };
    return number(a) < number(b);
  });
  return dirs;
}

// Nothing, rather than 0, for an empty list, so that an unknown frequency is not shown as a real
// one.
std::optional<double> mean(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double sum = 0.0;
  for (const double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

}  // namespace

// One instance for the whole program, made at the first call; C++ makes that safe between threads.
// Its users also share the process readings, so a CPU share in processes() covers the time since
// the last listing by whichever of them asked.
std::shared_ptr<SystemInfo> shared_system_info() {
  static const std::shared_ptr<SystemInfo> kFacility = std::make_shared<LinuxSystemInfo>();
  return kFacility;
}

// The procfs and sysfs paths below are built from these roots, but calls such as uname, statvfs
// and sysconf, and the look at "/" and "/dev", go to the running system whatever the roots are.
LinuxSystemInfo::LinuxSystemInfo(LinuxRoots roots) : roots_(std::move(roots)) {}

// Only a failing uname throws. The processor name stays empty when cpuinfo cannot be read or has
// no "model name" line; otherwise the first CPU's model stands for the machine.
HostFacts LinuxSystemInfo::host() {
  utsname names{};
  if (uname(&names) != 0) throw std::system_error(errno, std::generic_category(), "uname");
  HostFacts facts{names.sysname, names.version, names.machine, "", names.nodename};
  const FileText cpuinfo = read_kernel_file(roots_.proc / "cpuinfo");
  if (cpuinfo.error == 0) {
    const auto models = cpuinfo_values(cpuinfo.text, "model name");
    if (!models.empty()) facts.processor = std::string(models.front());
  }
  return facts;
}

std::optional<std::string> LinuxSystemInfo::python_version() {
  // Callers that arrive during the first query wait for it. Exceptions are caught inside the
  // lambda because one that left it would keep the flag unset, and the next call would start an
  // interpreter again.
  std::call_once(python_version_asked_, [this] {
    try {
      const ProcessResult result = run_process(
          {{python_interpreter().string(), "-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])"},
           {},
           std::chrono::seconds(10)});
      const std::string version(trimmed(result.out));
      // After a time-out or a signal there is no exit code, so the comparison fails and the
      // version stays unknown.
      if (result.exit_code == 0 && !version.empty()) python_version_ = version;
    } catch (const std::exception&) {
      // No interpreter to ask: the version stays unknown for the rest of the run.
    }
  });
  return python_version_;
}

MemoryFigures LinuxSystemInfo::memory() {
  const auto values = read_meminfo(roots_.proc);
  MemoryFigures figures;
  figures.total = meminfo_value(values, "MemTotal");
  const std::uint64_t free = meminfo_value(values, "MemFree");
  // Reclaimable slab memory counts as cache, because the kernel gives it back under pressure.
  const std::uint64_t cached = meminfo_value(values, "Cached") + meminfo_value(values, "SReclaimable");
  const std::uint64_t buffers = meminfo_value(values, "Buffers");
  // Inside some containers cached memory exceeds what the container's total allows.
  figures.used = figures.total >= free + cached + buffers ? figures.total - free - cached - buffers
                                                          : figures.total - std::min(free, figures.total);
  // Looks for the key itself, since meminfo_value would return 0 for a missing one and make the
  // memory look exhausted.
  if (values.count("MemAvailable") != 0) {
    figures.available = meminfo_value(values, "MemAvailable");
  } else {
    figures.available = free + cached + buffers;  // kernels before 3.14
  }
  // An amount above the total cannot hold, so only the free memory is counted then.
  if (figures.available > figures.total) figures.available = free;
  // Based on the available memory, not on `used`, so the two need not agree: with a total of 16000
  // and 7500 available this is 53.1 percent, even if `used` is 8000. The min keeps the unsigned
  // subtraction from wrapping.
  figures.percent =
      percent_of(static_cast<double>(figures.total - std::min(figures.available, figures.total)),
                 static_cast<double>(figures.total));
  return figures;
}

std::vector<DiskPartition> LinuxSystemInfo::physical_partitions() {
  const auto fstypes = physical_fstypes(roots_.proc);
  std::vector<DiskPartition> partitions;
  const std::string text = read_required(roots_.proc / "self/mounts");
  for (const std::string_view line : split_lines(text)) {
    const auto fields = split_fields(line);
    if (fields.size() < 3) continue;
    DiskPartition partition{unescape_mount_field(fields[0]), unescape_mount_field(fields[1]),
                            std::string(fields[2])};
    // An empty device makes the check below drop the entry, even when its type is a physical one.
    if (partition.device == "none") partition.device.clear();
    if (partition.device == "/dev/root" || partition.device == "rootfs") {
      partition.device = root_device_name(partition.device);
    }
    if (partition.device.empty() || fstypes.count(partition.fstype) == 0) continue;
    partitions.push_back(std::move(partition));
  }
  return partitions;
}

// The real device behind "/dev/root", found through the device numbers of "/".
std::string LinuxSystemInfo::root_device_name(const std::string& device) const {
  struct stat root {};
  // Every failure here falls back to the name the mount table gave, so the partition is still
  // listed.
  if (stat("/", &root) != 0) return device;
  const unsigned major_number = major(root.st_dev);
  const unsigned minor_number = minor(root.st_dev);
  std::string name;
  const FileText partitions = read_kernel_file(roots_.proc / "partitions");
  const auto lines = split_lines(partitions.text);
  // The first two lines are the column heads and a blank line. An unparsable number is an empty
  // optional, which equals no device number.
  for (std::size_t i = 2; partitions.error == 0 && i < lines.size() && name.empty(); ++i) {
    const auto fields = split_fields(lines[i]);
    if (fields.size() >= 4 && parse_number<unsigned>(fields[0]) == major_number &&
        parse_number<unsigned>(fields[1]) == minor_number) {
      name = fields[3];
    }
  }
  // Second source: the uevent file found under the "major:minor" name in sysfs, whose DEVNAME line
  // holds the name without "/dev/".
  if (name.empty()) {
    const fs::path uevent = roots_.sys / "dev/block" /
                            (std::to_string(major_number) + ":" + std::to_string(minor_number)) / "uevent";
    const FileText text = read_kernel_file(uevent);
    for (const std::string_view line : split_lines(text.text)) {
      if (line.starts_with("DEVNAME=")) name = trimmed(line.substr(8));
    }
  }
  if (name.empty() || !fs::exists("/dev/" + name)) return device;
  return "/dev/" + name;
}

DiskUsage LinuxSystemInfo::disk_usage(const std::string& mountpoint) {
  struct statvfs figures {};
  if (statvfs(mountpoint.c_str(), &figures) != 0) {
    throw std::system_error(errno, std::generic_category(), mountpoint);
  }
  // The block counts of statvfs are in units of f_frsize, not of f_bsize, which may be larger.
  const std::uint64_t block = figures.f_frsize;
  DiskUsage usage;
  usage.total = figures.f_blocks * block;
  const std::uint64_t free_to_root = figures.f_bfree * block;
  usage.free = figures.f_bavail * block;
  // Uses the free blocks including those kept for root, while `free` leaves these out. Of 100
  // blocks with 30 free and 25 open to users, 70 are used and 25 free, which makes 70 / 95 = 73.7
  // percent.
  usage.used = usage.total - std::min(free_to_root, usage.total);
  // Blocks reserved for root count neither as used nor as reachable.
  usage.percent = percent_of(static_cast<double>(usage.used), static_cast<double>(usage.used + usage.free));
  return usage;
}

std::vector<ProcessFigures> LinuxSystemInfo::processes() {
  static const double kPageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
  const double total_memory = static_cast<double>(meminfo_value(read_meminfo(roots_.proc), "MemTotal"));
  // Held over the whole scan: `previous` points into readings_, and two scans at once would
  // replace each other's readings.
  const std::lock_guard lock(readings_mutex_);
  std::map<int, ProcessReading> next_readings;
  std::vector<ProcessFigures> listing;
  for (const int pid : process_ids(roots_.proc)) {
    const fs::path dir = roots_.proc / std::to_string(pid);
    const FileText stat_file = read_kernel_file(dir / "stat");
    // A process that ends while it is read leaves an error or an empty file behind.
    if (is_vanished(stat_file.error) || (stat_file.error == 0 && stat_file.text.empty())) continue;
    ProcessFigures figures;
    figures.pid = pid;
    // A stat file that cannot be read for another reason, or does not parse, still gives an entry,
    // but with only the pid filled in and no reading kept for next time.
    const auto stat = stat_file.error == 0 ? parse_process_stat(stat_file.text) : std::nullopt;
    if (stat) {
      const auto now = std::chrono::steady_clock::now();
      const ProcessReading* previous = previous_reading(pid, stat->start_ticks);
      // The command line is read again only when the kernel's name changed: a process that rewrites
      // its argv[0] in place keeps the name it had until then.
      std::string name = previous != nullptr && previous->kernel_name == stat->name
                             ? previous->name
                             : extended_name(stat->name, dir);
      figures.cpu_percent = 0.0;
      const double wall =
          previous != nullptr ? std::chrono::duration<double>(now - previous->taken).count() : 0.0;
      // False for a process seen for the first time, which therefore shows 0. The share is of one
      // CPU, so 3 seconds of CPU time in 2 seconds of wall time give 150 percent.
      if (wall > 0.0)
        figures.cpu_percent = std::max(0.0, stat->cpu_seconds - previous->cpu_seconds) / wall * 100.0;
      figures.memory_percent =
          percent_of(static_cast<double>(stat->resident_pages) * kPageSize, total_memory);
      figures.name = name;
      // `name` is moved from here, so the copy into `figures` has to come first.
      next_readings[pid] = {stat->start_ticks, stat->cpu_seconds, now, stat->name, std::move(name)};
    }
    listing.push_back(std::move(figures));
  }
  // Replacing the whole map also forgets the processes that have ended. Pointers from
  // previous_reading are invalid from here on.
  readings_ = std::move(next_readings);
  return listing;
}

// The start time is compared because the kernel reuses pids: a new process under an old number
// must not be measured against its predecessor. Call it with readings_mutex_ held; the pointer
// lasts until readings_ is replaced.
const LinuxSystemInfo::ProcessReading* LinuxSystemInfo::previous_reading(
    int pid, unsigned long long start_ticks) const {
  const auto found = readings_.find(pid);
  return found != readings_.end() && found->second.start_ticks == start_ticks ? &found->second : nullptr;
}

// Blocks the caller for the length of `sample`. The counters advance in ticks, so a very short
// sample gives a coarse figure, or 0 when no tick fell into it.
double LinuxSystemInfo::cpu_percent(std::chrono::milliseconds sample) {
  const CpuTimes before = read_cpu_times(roots_.proc);
  std::this_thread::sleep_for(sample);
  return busy_percent(before, read_cpu_times(roots_.proc));
}

std::optional<int> LinuxSystemInfo::logical_cpu_count() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<int>(online);
  // sysconf gave no count, so the "processor" lines are counted instead. An unreadable file has no
  // lines and ends in an empty result.
  const FileText cpuinfo = read_kernel_file(roots_.proc / "cpuinfo");
  const auto processors = cpuinfo_values(cpuinfo.text, "processor");
  if (processors.empty()) return std::nullopt;
  return static_cast<int>(processors.size());
}

std::optional<double> LinuxSystemInfo::cpu_frequency_mhz() {
  std::vector<double> cpuinfo_mhz;
  const FileText cpuinfo = read_kernel_file(roots_.proc / "cpuinfo");
  for (const std::string_view value : cpuinfo_values(cpuinfo.text, "cpu mhz")) {
    if (const auto mhz = parse_number<double>(value)) cpuinfo_mhz.push_back(*mhz);
  }
  const std::vector<fs::path> dirs = cpufreq_dirs(roots_.sys);
  // /proc/cpuinfo is cheaper and as fresh when it covers every CPU.
  if (dirs.empty() || dirs.size() == cpuinfo_mhz.size()) return mean(cpuinfo_mhz);
  std::vector<double> mhz;
  for (const fs::path& dir : dirs) {
    FileText current = read_kernel_file(dir / "scaling_cur_freq");
    if (current.error != 0) current = read_kernel_file(dir / "cpuinfo_cur_freq");
    // A policy without a readable frequency is left out of the mean instead of pulling it down as
    // 0.
    if (current.error != 0) continue;
    // cpufreq files hold kHz: 2400000 becomes 2400 MHz. The text is trimmed first because
    // parse_number rejects the newline at its end.
    if (const auto khz = parse_number<double>(trimmed(current.text))) mhz.push_back(*khz / 1000.0);
  }
  return mean(mhz);
}

}  // namespace quorvel
