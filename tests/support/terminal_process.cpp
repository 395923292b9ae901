#include "support/terminal_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include "support/child_process.h"

extern char** environ;

namespace quorvel::testing {

namespace {

// A terminal pair whose terminal end writes the program's bytes unchanged and echoes nothing.
void open_terminal(int& master, int& terminal, unsigned short columns) {
  winsize size{};
  size.ws_row = 40;
  size.ws_col = columns;
  if (::openpty(&master, &terminal, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  termios settings{};
  ::tcgetattr(terminal, &settings);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  ::tcsetattr(terminal, TCSANOW, &settings);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
}

}  // namespace

TerminalProcess::TerminalProcess(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& extra_env,
                                 const std::filesystem::path& working_dir, unsigned short columns) {
  int out_terminal = -1;
  int err_terminal = -1;
  open_terminal(out_master_, out_terminal, columns);
  open_terminal(err_master_, err_terminal, columns);

  ExecArguments exec(argv, extra_env);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on: the parent has other threads.
    ::setsid();
    ::ioctl(out_terminal, TIOCSCTTY, 0);
    ::dup2(out_terminal, 0);
    ::dup2(out_terminal, 1);
    ::dup2(err_terminal, 2);
    if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(exec.args[0], exec.args.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(out_terminal);
  ::close(err_terminal);
}

TerminalProcess::~TerminalProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(out_master_);
  ::close(err_master_);
}

void TerminalProcess::type(const std::string& keys) const {
  if (::write(out_master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    throw std::runtime_error("typing failed");
}

bool TerminalProcess::pump(std::chrono::milliseconds slice) {
  pollfd fds[2] = {{out_master_, POLLIN, 0}, {err_master_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(slice.count())) <= 0) return false;
  bool any = false;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    // Once the program has gone, reading its terminal fails with EIO instead of returning 0.
    const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
    if (count > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(count));
      any = true;
    }
  }
  return any;
}

void TerminalProcess::reap() {
  int status = 0;
  if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool TerminalProcess::read_until(const std::function<bool(const std::string&, const std::string&)>& done,
                                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(out_, err_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!pump(std::chrono::milliseconds(20))) {
      reap();
      if (status_ && !pump(std::chrono::milliseconds(0))) return done(out_, err_);
    }
  }
  return true;
}

std::optional<int> TerminalProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    pump(std::chrono::milliseconds(20));
    reap();
    if (!status_ && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
  while (pump(std::chrono::milliseconds(0))) {
  }
  return status_;
}

}  // namespace quorvel::testing
