#include "core/platform/tied_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/platform/process.h"
#include "core/platform/unique_fd.h"

extern char** environ;

namespace quorvel {

namespace {

constexpr const char* kShell = "/bin/sh";
// What tells the keeper to end the run: end_tied_child, or the kernel when the thread that started
// it ends.
constexpr int kEndRunSignal = SIGUSR1;
// Each round kills the keeper's children, whose own children then come to it; a fork loop makes a
// few rounds necessary, and this many is far more than any tree of processes needs.
constexpr int kKillRounds = 2000;

[[noreturn]] void fail_in_child(int report_fd) {
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

void close_range_from(unsigned int lowest, unsigned int highest) {
  if (lowest > highest) return;
  if (::syscall(SYS_close_range, lowest, highest, 0) == 0) return;
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const unsigned int last = open_max > 0 && static_cast<unsigned long>(open_max) - 1 < highest
                                ? static_cast<unsigned int>(open_max - 1)
                                : highest;
  for (unsigned int fd = lowest; fd <= last && fd < 65536; ++fd) ::close(static_cast<int>(fd));
}

// Every descriptor from 3 on but `kept`.
void close_all_but(int kept) {
  const unsigned int keep = static_cast<unsigned int>(kept);
  close_range_from(STDERR_FILENO + 1, keep - 1);
  close_range_from(keep + 1, UINT_MAX);
}

// Handlers of ours must not run in a fork: their locks were copied as they were.
void reset_signal_handlers() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    const bool caught = (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_IGN;
    if (caught || signal == SIGPIPE || signal == SIGXFSZ) ::sigaction(signal, &defaults, nullptr);
  }
}

struct Program {
  const char* path;
  char* const* argv;
  char* const* shell_argv;
  char* const* envp;
  const char* directory;
};

// Between fork and exec only system calls: the other threads' locks were copied as they were.
[[noreturn]] void become_program(const Program& program, const TiedSpawnRequest& request, pid_t keeper,
                                 int report_fd) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(report_fd);
  if (::getppid() != keeper) ::_exit(127);
  const int input = request.input_fd >= 0 ? request.input_fd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0) fail_in_child(report_fd);
  if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(request.output_fd, STDOUT_FILENO) < 0 ||
      ::dup2(request.error_fd, STDERR_FILENO) < 0) {
    fail_in_child(report_fd);
  }
  if (request.landlock_ruleset_fd >= 0) {
    // Without it an unprivileged process may not confine itself; it also keeps a set-user-ID
    // program from gaining rights the confinement was meant to hold back.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail_in_child(report_fd);
    if (::syscall(SYS_landlock_restrict_self, request.landlock_ruleset_fd, 0U) != 0) fail_in_child(report_fd);
  }
  // Descriptors other threads opened without O_CLOEXEC must not leak into the child. The report
  // pipe closes itself at the exec.
  close_all_but(report_fd);
  if (program.directory != nullptr && ::chdir(program.directory) != 0) fail_in_child(report_fd);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program.path, program.argv, program.envp);
  // A script without a "#!" line is run by the shell, as execvp and posix_spawnp do.
  if (errno == ENOEXEC) ::execve(kShell, program.shell_argv, program.envp);
  fail_in_child(report_fd);
}

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// The parent of process `name` (a directory name of /proc), or -1.
pid_t parent_of(const char* name) {
  char path[64] = "/proc/";
  std::size_t at = 6;
  for (const char* c = name; *c != '\0' && at < sizeof path - 6; ++c) path[at++] = *c;
  for (const char* c = "/stat"; *c != '\0'; ++c) path[at++] = *c;
  path[at] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return -1;
  // "pid (name) state ppid ...": the name may hold anything, ")" too, so the last ")" ends it.
  ssize_t close_paren = got - 1;
  while (close_paren >= 0 && text[close_paren] != ')') --close_paren;
  ssize_t cursor = close_paren + 4;  // past ") S "
  if (close_paren < 0 || cursor >= got) return -1;
  long parent = 0;
  for (; cursor < got && text[cursor] >= '0' && text[cursor] <= '9'; ++cursor)
    parent = parent * 10 + (text[cursor] - '0');
  return static_cast<pid_t>(parent);
}

bool all_digits(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

pid_t to_pid(const char* digits) {
  long value = 0;
  for (const char* c = digits; *c != '\0'; ++c) value = value * 10 + (*c - '0');
  return static_cast<pid_t>(value);
}

// SIGKILLs every child of ours, found by reading /proc (no allocation: we are a fork); returns how
// many there were.
int kill_children(pid_t self) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  int killed = 0;
  alignas(LinuxDirent64) char buffer[16384];
  while (true) {
    const long got = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
      offset += entry->d_reclen;
      if (!all_digits(entry->d_name) || parent_of(entry->d_name) != self) continue;
      if (::kill(to_pid(entry->d_name), SIGKILL) == 0) ++killed;
    }
  }
  ::close(proc);
  return killed;
}

struct Outcome {
  pid_t program;
  bool ended = false;
  int status = 0;
};

// Reaps what has ended; false once we have no child left.
bool reap_ended(Outcome& outcome, bool block) {
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, block ? 0 : WNOHANG);
    if (done < 0) return errno == EINTR;
    if (done == 0) return true;
    if (done == outcome.program) {
      outcome.ended = true;
      outcome.status = status;
    }
    if (block) return true;
  }
}

// Kills every process below us, round after round, until none is left.
void kill_descendants(Outcome& outcome) {
  const pid_t self = ::getpid();
  for (int round = 0; round < kKillRounds; ++round) {
    if (!reap_ended(outcome, false)) return;
    if (kill_children(self) > 0) {
      reap_ended(outcome, true);
    } else {
      // A child was handed to us during the scan, or one is being born: look again shortly.
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

// Ends as the program ended, so that our parent reads its status from us.
[[noreturn]] void exit_as(const Outcome& outcome) {
  if (!outcome.ended || WIFEXITED(outcome.status)) ::_exit(outcome.ended ? WEXITSTATUS(outcome.status) : 127);
  const int signal = WTERMSIG(outcome.status);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigaction(signal, &defaults, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::kill(::getpid(), signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signal);
}

// The keeper: a fork of ours, with every signal blocked (as the fork left it).
[[noreturn]] void keep(const Program& program, const TiedSpawnRequest& request, pid_t parent, int report_fd) {
  if (::prctl(PR_SET_PDEATHSIG, kEndRunSignal) != 0) fail_in_child(report_fd);
  // The parent may have ended before the request took hold.
  if (::getppid() != parent) ::_exit(127);
  if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail_in_child(report_fd);
  reset_signal_handlers();
  // Ignored, they would never reach the descriptor below (and an ignored SIGCHLD reaps by itself).
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &defaults, nullptr);
  ::sigaction(kEndRunSignal, &defaults, nullptr);
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, kEndRunSignal);
  int signals = ::signalfd(-1, &watched, SFD_CLOEXEC);
  // Standard input, output and error are pointed at /dev/null below.
  if (signals >= 0 && signals <= STDERR_FILENO)
    signals = ::fcntl(signals, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (signals < 0) fail_in_child(report_fd);
  const pid_t self = ::getpid();
  Outcome outcome{::fork()};
  if (outcome.program < 0) fail_in_child(report_fd);
  if (outcome.program == 0) become_program(program, request, self, report_fd);
  // Nothing of the run's may be held open here: its outputs end when the program's last process
  // ends, and the report pipe when the program has started.
  close_all_but(signals);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
  }
  while (!outcome.ended) {
    signalfd_siginfo info{};
    const ssize_t got = ::read(signals, &info, sizeof info);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof info) || info.ssi_signo == kEndRunSignal) {
      ::kill(outcome.program, SIGKILL);
      break;
    }
    reap_ended(outcome, false);
  }
  kill_descendants(outcome);
  exit_as(outcome);
}

std::string failure_text(const TiedSpawnRequest& request) {
  std::string what = "cannot start '" + request.argv[0] + "'";
  if (!request.working_dir.empty()) what += " in '" + request.working_dir.string() + "'";
  return what;
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

}  // namespace

pid_t spawn_tied_child(const TiedSpawnRequest& request) {
  if (request.argv.empty()) throw std::invalid_argument("spawn_tied_child: empty argument list");
  // Everything the child needs is made here, before the fork.
  std::string path = request.argv[0];
  if (path.find('/') == std::string::npos) {
    const std::optional<std::filesystem::path> found = find_on_path(path);
    if (!found) throw std::system_error(ENOENT, std::generic_category(), failure_text(request));
    path = found->string();
  }
  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const std::string& argument : request.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::string shell = kShell;
  std::vector<char*> shell_argv{shell.data(), path.data()};
  shell_argv.insert(shell_argv.end(), argv.begin() + 1, argv.end());
  const Program program{path.c_str(), argv.data(), shell_argv.data(),
                        request.environment != nullptr ? request.environment : environ,
                        request.working_dir.empty() ? nullptr : request.working_dir.c_str()};

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  // No handler of ours may run in the fork before it has reset them; the keeper keeps them blocked.
  sigset_t all;
  sigfillset(&all);
  sigset_t previous;
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) keep(program, request, parent, report_write.get());
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) throw std::system_error(fork_error, std::generic_category(), failure_text(request));
  report_write.reset();

  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw std::system_error(child_error, std::generic_category(), failure_text(request));
  }
  return pid;
}

void end_tied_child(pid_t pid, std::chrono::milliseconds patience) {
  if (pid <= 0) return;
  ::kill(pid, kEndRunSignal);
  const UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!has_exited(pid)) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      ::killpg(pid, SIGKILL);
      ::kill(pid, SIGKILL);
      return;
    }
    const int wait_ms = left > 10 && !exited.is_open() ? 10 : static_cast<int>(left);
    if (exited.is_open()) {
      pollfd watched{exited.get(), POLLIN, 0};
      ::poll(&watched, 1, wait_ms);
    } else {
      ::poll(nullptr, 0, wait_ms);
    }
  }
}

}  // namespace quorvel
