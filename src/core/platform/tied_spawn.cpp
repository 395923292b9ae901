#include "core/platform/tied_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/platform/process.h"
#include "core/platform/unique_fd.h"

extern char** environ;

namespace quorvel {

namespace {

constexpr const char* kShell = "/bin/sh";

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

// Between fork and exec only system calls: the other threads' locks were copied as they were.
[[noreturn]] void become_program(const char* program, char* const* argv, char* const* shell_argv,
                                 char* const* envp, const char* directory, const TiedSpawnRequest& request,
                                 pid_t parent, int report_fd) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(report_fd);
  // The parent may have ended before the request took hold.
  if (::getppid() != parent) ::_exit(127);
  if (::setpgid(0, 0) != 0) fail_in_child(report_fd);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    const bool caught = (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_IGN;
    if (caught || signal == SIGPIPE || signal == SIGXFSZ) ::sigaction(signal, &defaults, nullptr);
  }
  const int input = request.input_fd >= 0 ? request.input_fd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0) fail_in_child(report_fd);
  if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(request.output_fd, STDOUT_FILENO) < 0 ||
      ::dup2(request.error_fd, STDERR_FILENO) < 0) {
    fail_in_child(report_fd);
  }
  // Descriptors other threads opened without O_CLOEXEC must not leak into the child. The report
  // pipe closes itself at the exec.
  const unsigned int report = static_cast<unsigned int>(report_fd);
  close_range_from(STDERR_FILENO + 1, report - 1);
  close_range_from(report + 1, UINT_MAX);
  if (directory != nullptr && ::chdir(directory) != 0) fail_in_child(report_fd);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, envp);
  // A script without a "#!" line is run by the shell, as execvp and posix_spawnp do.
  if (errno == ENOEXEC) ::execve(kShell, shell_argv, envp);
  fail_in_child(report_fd);
}

std::string failure_text(const TiedSpawnRequest& request) {
  std::string what = "cannot start '" + request.argv[0] + "'";
  if (!request.working_dir.empty()) what += " in '" + request.working_dir.string() + "'";
  return what;
}

}  // namespace

pid_t spawn_tied_child(const TiedSpawnRequest& request) {
  if (request.argv.empty()) throw std::invalid_argument("spawn_tied_child: empty argument list");
  // Everything the child needs is made here, before the fork.
  std::string program = request.argv[0];
  if (program.find('/') == std::string::npos) {
    const std::optional<std::filesystem::path> found = find_on_path(program);
    if (!found) throw std::system_error(ENOENT, std::generic_category(), failure_text(request));
    program = found->string();
  }
  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const std::string& argument : request.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::string shell = kShell;
  std::vector<char*> shell_argv{shell.data(), program.data()};
  shell_argv.insert(shell_argv.end(), argv.begin() + 1, argv.end());
  char* const* envp = request.environment != nullptr ? request.environment : environ;
  const char* directory = request.working_dir.empty() ? nullptr : request.working_dir.c_str();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  // No handler of ours may run in the child before the exec has reset it.
  sigset_t all;
  sigfillset(&all);
  sigset_t previous;
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0)
    become_program(program.c_str(), argv.data(), shell_argv.data(), envp, directory, request, parent,
                   report_write.get());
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

}  // namespace quorvel
