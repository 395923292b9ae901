#include "core/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "core/platform/landlock_rules.h"
#include "core/platform/pipe.h"
#include "core/platform/spawn_setup.h"
#include "core/platform/tied_spawn.h"
#include "core/platform/tool_run_mark.h"
#include "core/platform/unique_fd.h"

extern char** environ;

namespace quorvel {

namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// Beyond this a time-out cannot strike within any run we care about, and clock arithmetic would
// overflow.
constexpr auto kLongestTimeout = std::chrono::hours(24 * 365 * 100);

[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The started child (its keeper: see spawn_tied_child). Until it has been reaped, leaving the scope
// ends everything it started and reaps it, so that no failure on our side leaves a runaway process
// behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      end();
      reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  void end() const { end_tied_child(pid_); }

  // Waits for the child itself; descendants are not waited for.
  std::optional<int> reap() {
    int status = 0;
    pid_t done = 0;
    do {
      done = ::waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    pid_ = -1;
    if (done < 0) return std::nullopt;  // reaped elsewhere (SIGCHLD ignored): the status is lost
    return status;
  }

 private:
  pid_t pid_;
};

pid_t spawn(const ProcessRequest& request, const Pipe& out, const Pipe& err, const ToolRunMark& mark) {
  std::map<std::string, std::string> variables;
  if (request.landlock) variables = request.landlock->environment();
  variables[ToolRunMark::kVariable] = mark.value();
  SpawnEnvironment environment(variables);
  TiedSpawnRequest spawn;
  if (request.landlock) spawn.landlock_ruleset_fd = request.landlock->ruleset_fd();
  spawn.environment = environment.get();
  spawn.argv = request.argv;
  spawn.working_dir = request.working_dir;
  spawn.output_fd = out.write_end.get();
  spawn.error_fd = err.write_end.get();
  return spawn_tied_child(spawn);
}

// One output of the child: what is kept of it, and whether more came than is kept.
class OutputSink {
 public:
  OutputSink(std::string& kept, bool& cut, std::size_t limit) : kept_(kept), cut_(cut), limit_(limit) {}

  // Takes what the descriptor has now; closes it at the end of the stream. Past the limit the bytes
  // are read into a scratch buffer and dropped.
  void drain_once(UniqueFd& fd) {
    const std::size_t room = limit_ > kept_.size() ? limit_ - kept_.size() : 0;
    const std::size_t old_size = kept_.size();
    char* target = nullptr;
    std::size_t wanted = kReadChunk;
    if (room > 0) {
      wanted = std::min(room, kReadChunk);
      // Grown by doubling but never past the limit, so that a full output costs no more than it holds.
      if (kept_.capacity() < old_size + wanted) {
        kept_.reserve(std::min(limit_, std::max(old_size + wanted, kept_.capacity() * 2)));
      }
      kept_.resize(old_size + wanted);
      target = kept_.data() + old_size;
    } else {
      scratch_.resize(kReadChunk);
      target = scratch_.data();
    }
    ssize_t got = 0;
    do {
      got = ::read(fd.get(), target, wanted);
    } while (got < 0 && errno == EINTR);
    const std::size_t taken = static_cast<std::size_t>(got > 0 ? got : 0);
    if (room > 0) {
      kept_.resize(old_size + taken);
    } else if (taken > 0) {
      cut_ = true;
    }
    if (got == 0 || (got < 0 && errno != EAGAIN)) fd.reset();
  }

 private:
  std::string& kept_;
  bool& cut_;
  std::size_t limit_;
  std::string scratch_;
};

class Deadline {
 public:
  explicit Deadline(const std::optional<std::chrono::milliseconds>& timeout) {
    if (timeout && *timeout < kLongestTimeout) end_ = std::chrono::steady_clock::now() + *timeout;
  }

  bool passed() const { return end_ && std::chrono::steady_clock::now() >= *end_; }

  // For poll(): -1 without a deadline, otherwise the milliseconds left, rounded up.
  int poll_wait() const {
    if (!end_) return -1;
    const auto left = *end_ - std::chrono::steady_clock::now();
    const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (millis <= 0) return 0;
    return millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> end_;
};

// Readable once the process has exited, without reaping it. glibc's own wrapper lacks C linkage in
// the headers of some releases, hence the raw system call. -1 where the kernel has none.
int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits until the child has exited and both outputs are closed, or until the deadline; returns
// whether the deadline came first. The child is not reaped here, so its process group id stays
// reserved for the kill that may follow.
bool collect(const Child& child, UniqueFd& out_fd, UniqueFd& err_fd, ProcessResult& result,
             const Deadline& deadline, std::size_t output_limit) {
  UniqueFd exit_fd(open_pidfd(child.pid()));
  OutputSink out(result.out, result.out_cut, output_limit);
  OutputSink err(result.err, result.err_cut, output_limit);
  bool exited = false;
  while (out_fd.is_open() || err_fd.is_open() || !exited) {
    if (deadline.passed()) return true;
    pollfd fds[3];
    nfds_t count = 0;
    const auto watch = [&](int fd) {
      fds[count] = {fd, POLLIN, 0};
      return count++;
    };
    const nfds_t out_slot = out_fd.is_open() ? watch(out_fd.get()) : 3;
    const nfds_t err_slot = err_fd.is_open() ? watch(err_fd.get()) : 3;
    const nfds_t exit_slot = (!exited && exit_fd.is_open()) ? watch(exit_fd.get()) : 3;
    int wait_ms = deadline.poll_wait();
    // Without a pidfd the exit is looked for between short waits.
    if (!exited && !exit_fd.is_open() && (wait_ms < 0 || wait_ms > 10)) wait_ms = 10;
    const int ready = ::poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "poll");
    }
    if (out_slot < 3 && fds[out_slot].revents != 0) out.drain_once(out_fd);
    if (err_slot < 3 && fds[err_slot].revents != 0) err.drain_once(err_fd);
    if (exit_slot < 3 && fds[exit_slot].revents != 0) exited = true;
    if (!exited && !exit_fd.is_open()) {
      siginfo_t info{};
      exited = ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == child.pid();
    }
  }
  return false;
}

bool is_executable_file(const std::filesystem::path& candidate) {
  struct stat info {};
  return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

ProcessResult run_process(const ProcessRequest& request) {
  if (request.argv.empty()) throw std::invalid_argument("run_process: empty argument list");
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  const ToolRunMark mark;
  Child child(spawn(request, out, err, mark));
  // Our copies of the write ends must go, or the outputs would never reach their end.
  out.write_end.reset();
  err.write_end.reset();

  ProcessResult result;
  result.timed_out =
      collect(child, out.read_end, err.read_end, result, Deadline(request.timeout), request.output_limit);
  if (result.timed_out) {
    child.end();
    // What left the group still holds the outputs, or carries the run's mark.
    mark.kill_strays({out.read_end.get(), err.read_end.get()});
  }
  if (const std::optional<int> status = child.reap()) {
    if (WIFEXITED(*status)) result.exit_code = WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) result.term_signal = WTERMSIG(*status);
  }
  return result;
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    return is_executable_file(name) ? std::optional<std::filesystem::path>(name) : std::nullopt;
  }
  const char* path_variable = std::getenv("PATH");
  const std::string search = path_variable != nullptr ? path_variable : "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string directory = search.substr(start, end - start);
    // An empty entry stands for the current directory.
    const std::filesystem::path candidate = std::filesystem::path(directory.empty() ? "." : directory) / name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::filesystem::path python_interpreter() {
  if (const char* configured = std::getenv("QUORVEL_PYTHON"); configured != nullptr && *configured != '\0') {
    return configured;
  }
  if (std::optional<std::filesystem::path> found = find_on_path("python3")) return *found;
  throw std::system_error(ENOENT, std::generic_category(), "python3 not found on PATH");
}

}  // namespace quorvel
