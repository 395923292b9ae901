#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quorvel::testing {

ExecArguments::ExecArguments(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& extra_env)
    : arg_text(argv) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : extra_env) env[name] = value;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  for (std::string& arg : arg_text) args.push_back(arg.data());
  args.push_back(nullptr);
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& extra_env,
                           const std::filesystem::path& working_dir, const std::string& input) {
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  ExecArguments exec(argv, extra_env);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on: the parent has other threads.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (chdir(working_dir.c_str()) != 0) _exit(126);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(exec.args[0], exec.args.data(), exec.envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Small inputs fit the pipe's buffer; the child sees the end of input right after them.
  if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0)
    throw std::runtime_error("write failed");
  close(in_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

ChildProcess::~ChildProcess() {
  // An exit already recorded means the pid was reaped and may belong to another process.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Returns true only if bytes arrived; a timeout, an error and the end of both streams all give
// false.
bool ChildProcess::pump(std::chrono::milliseconds slice) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  const int ready = poll(fds, 2, static_cast<int>(slice.count()));
  if (ready <= 0) return false;
  bool any = false;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // POLLHUP counts too, as data may remain after the child closed its end.
    if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
    if (count > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(count));
      any = true;
    }
  }
  return any;
}

bool ChildProcess::read_until(const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(out_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!pump(std::chrono::milliseconds(20))) {
      int status = 0;
      if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
        // Follows the shell's convention: death by SIGKILL (9) gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // After the exit, pumps until the pipes are empty before giving the final answer.
      if (status_ && !pump(std::chrono::milliseconds(0))) return done(out_);
    }
  }
  return true;
}

void ChildProcess::send_signal(int signal) const {
  kill(pid_, signal);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    // Reading while waiting keeps a child with much output from blocking on a full pipe.
    pump(std::chrono::milliseconds(20));
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      // The child keeps running; a later call may wait again.
      return std::nullopt;
    }
  }
  while (pump(std::chrono::milliseconds(0))) {
  }
  return status_;
}

}  // namespace quorvel::testing
