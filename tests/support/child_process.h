#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// What execve wants for a program started with the test's environment and `extra_env` laid over it:
// the texts, and the pointer arrays into them (valid as long as this lives and is not moved).
struct ExecArguments {
  ExecArguments(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env);
  ExecArguments(const ExecArguments&) = delete;
  ExecArguments& operator=(const ExecArguments&) = delete;

  std::vector<std::string> arg_text;
  std::vector<std::string> env_text;
  std::vector<char*> args;
  std::vector<char*> envp;
};

// A program started for a test, with its outputs captured as they come.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
               const std::filesystem::path& working_dir, const std::string& input = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads output until `done(stdout_text)` holds or the time is up; returns whether it held.
  bool read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);
  void send_signal(int signal) const;
  // Reads everything and waits for the exit; the exit code, 128 + signal, or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds limit);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool pump(std::chrono::milliseconds slice);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

}  // namespace quorvel::testing
