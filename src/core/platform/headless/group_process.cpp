#include "core/platform/headless/group_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/platform/headless/headless_error.h"
#include "core/platform/spawn_setup.h"

namespace quorvel {

namespace {

void check(int error) {
  if (error != 0) throw HeadlessError(std::string("cannot prepare a process start: ") + std::strerror(error));
}

// A descriptor number above every child descriptor we hand over, so that no dup2 in the child
// overwrites a source still to be copied, or copies a descriptor onto itself (which would keep its
// close-on-exec flag).
class HighDescriptor {
 public:
  HighDescriptor(int fd, int above) : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, above + 1)) {
    if (fd_ < 0) throw HeadlessError(std::string("cannot copy a descriptor: ") + std::strerror(errno));
  }
  ~HighDescriptor() { ::close(fd_); }
  HighDescriptor(const HighDescriptor&) = delete;
  HighDescriptor& operator=(const HighDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

GroupProcess::GroupProcess(const GroupProcessSpec& spec) {
  if (spec.argv.empty()) throw HeadlessError("no program to start");
  int highest_child_fd = STDERR_FILENO;
  for (const auto& [child_fd, ignored] : spec.descriptors)
    highest_child_fd = std::max(highest_child_fd, child_fd);
  std::vector<std::unique_ptr<HighDescriptor>> sources;
  for (const auto& [ignored, our_fd] : spec.descriptors) {
    sources.push_back(std::make_unique<HighDescriptor>(our_fd, highest_child_fd));
  }

  SpawnFileActions actions;
  const std::string output = spec.output_file.empty() ? "/dev/null" : spec.output_file.string();
  check(posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  check(posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600));
  check(posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO));
  std::size_t index = 0;
  for (const auto& [child_fd, ignored] : spec.descriptors) {
    check(posix_spawn_file_actions_adddup2(actions.get(), sources[index++]->get(), child_fd));
  }
  check(posix_spawn_file_actions_addclosefrom_np(actions.get(), highest_child_fd + 1));

  SpawnAttributes attributes;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  check(posix_spawnattr_setflags(attributes.get(),
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  check(posix_spawnattr_setpgroup(attributes.get(), 0));
  check(posix_spawnattr_setsigmask(attributes.get(), &no_signals));
  check(posix_spawnattr_setsigdefault(attributes.get(), &defaults));

  std::vector<char*> argv;
  for (const std::string& argument : spec.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  SpawnEnvironment environment(spec.environment);
  if (const int error =
          posix_spawn(&pid_, argv[0], actions.get(), attributes.get(), argv.data(), environment.get());
      error != 0) {
    pid_ = -1;
    throw HeadlessError("cannot start '" + spec.argv[0] + "': " + std::strerror(error));
  }
}

GroupProcess::~GroupProcess() {
  if (pid_ <= 0) return;
  // The program is still unreaped here, so its group id cannot have gone to anyone else.
  ::killpg(pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool GroupProcess::running() const {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

}  // namespace quorvel
