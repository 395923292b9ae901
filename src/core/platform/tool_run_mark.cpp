#include "core/platform/tool_run_mark.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>

#include "core/platform/unique_fd.h"

namespace quorvel {

namespace {

// Environments beyond this are not read to their end; the mark of a run is set last but
// programs rarely grow theirs this far.
constexpr std::size_t kMaxEnvironmentBytes = std::size_t{1} << 20;
// A fork loop outruns one pass over /proc; a few passes catch what it made meanwhile.
constexpr int kSweeps = 5;

std::string read_small_file(const std::string& path, std::size_t limit) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd.is_open()) return text;
  char buffer[16384];
  while (text.size() < limit) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

bool carries(std::string_view environment, std::string_view entry) {
  for (std::size_t start = 0; start < environment.size();) {
    std::size_t end = environment.find('\0', start);
    if (end == std::string_view::npos) end = environment.size();
    if (environment.substr(start, end - start) == entry) return true;
    start = end + 1;
  }
  return false;
}

bool holds_any(const std::string& process_dir, const std::set<std::string>& pipe_links) {
  if (pipe_links.empty()) return false;
  const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((process_dir + "/fd").c_str()), &::closedir);
  if (!fds) return false;
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const ssize_t length =
        ::readlink((process_dir + "/fd/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    if (pipe_links.contains(std::string(target, static_cast<std::size_t>(length)))) return true;
  }
  return false;
}

}  // namespace

ToolRunMark::ToolRunMark() {
  static std::atomic<unsigned long> next{0};
  value_ = std::to_string(::getpid()) + "." + std::to_string(++next);
}

std::size_t ToolRunMark::kill_strays(const std::vector<int>& pipes) const {
  std::set<std::string> pipe_links;
  for (const int fd : pipes) {
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode))
      pipe_links.insert("pipe:[" + std::to_string(info.st_ino) + "]");
  }
  const std::string entry = std::string(kVariable) + "=" + value_;
  const pid_t self = ::getpid();
  const uid_t uid = ::getuid();
  std::size_t killed = 0;
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    std::size_t found = 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) return killed;
    while (const dirent* process = ::readdir(proc.get())) {
      char* end = nullptr;
      const long pid = std::strtol(process->d_name, &end, 10);
      if (end == process->d_name || *end != '\0' || pid <= 1 || pid == self) continue;
      const std::string dir = std::string("/proc/") + process->d_name;
      struct stat info {};
      // Only our own processes can carry the mark we gave.
      if (::stat(dir.c_str(), &info) != 0 || info.st_uid != uid) continue;
      const bool marked = carries(read_small_file(dir + "/environ", kMaxEnvironmentBytes), entry);
      if (!marked && !holds_any(dir, pipe_links)) continue;
      if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++found;
    }
    killed += found;
    if (found == 0) break;
  }
  return killed;
}

}  // namespace quorvel
