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

// A program started on pseudo-terminals, as a user runs it in a terminal: stdin and stdout are one
// terminal (its controlling terminal, so /dev/tty is it too), stderr another one, each read as it
// comes. The terminals neither echo what is typed nor turn "\n" into "\r\n", so what the program
// wrote reads back byte for byte.
class TerminalProcess {
 public:
  TerminalProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
                  const std::filesystem::path& working_dir, unsigned short columns = 100);
  ~TerminalProcess();  // kills the child if it still runs
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  // Typed on the terminal of stdin.
  void type(const std::string& keys) const;
  // Reads until `done(stdout_text, stderr_text)` holds or the time is up; returns whether it held.
  bool read_until(const std::function<bool(const std::string& out, const std::string& err)>& done,
                  std::chrono::milliseconds limit);
  // Reads everything and waits for the exit; the exit code, 128 + signal, or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds limit);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool pump(std::chrono::milliseconds slice);
  void reap();

  pid_t pid_ = -1;
  int out_master_ = -1;
  int err_master_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

}  // namespace quorvel::testing
