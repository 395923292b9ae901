#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/tool_run_mark.h"
#include "core/platform/unique_fd.h"
#include "core/util/cancellation.h"

namespace quorvel {

class LandlockRules;

// A program that runs beside us for as long as we talk to it.
struct PipedChildRequest {
  // argv[0] without a slash is looked up on PATH; a relative one with a slash is taken from
  // `working_dir`.
  std::vector<std::string> argv;
  // Variables set for the program on top of our own environment.
  std::map<std::string, std::string> extra_env;
  // Empty: the caller's own working directory.
  std::filesystem::path working_dir;
  // Null: the program is not confined by Landlock (see tool_guard).
  std::shared_ptr<const LandlockRules> landlock = nullptr;
};

// What one read() brought. Both outputs may have some bytes at once.
struct PipedOutput {
  std::string out;
  std::string err;
  // Nothing more will come: the child has exited and its outputs are drained, or stop() was called.
  bool finished = false;
};

// How a bounded write ended, and how many bytes reached the pipe before: a message cut in the
// middle leaves the child's input unusable.
struct PipedWrite {
  enum class End { kWritten, kClosed, kTimedOut, kCancelled };
  End end = End::kWritten;
  std::size_t written = 0;
};

// A started child in a process group of its own, with its standard input written by us and both
// outputs read by us. write() may be called from several threads; read() from one thread at a time.
// Leaving the scope stops the child (see stop()), so no failure on our side leaves it running.
class PipedChild {
 public:
  // The waits of stop(): after closing standard input, and after SIGTERM.
  static constexpr std::chrono::milliseconds kDefaultGrace{1000};

  // Throws std::system_error when the program cannot be started (missing program, bad directory).
  explicit PipedChild(const PipedChildRequest& request);
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  pid_t pid() const { return pid_; }

  // Writes every byte to the child's standard input. False when the child no longer reads it (it
  // closed its input or exited) or when stop() was called; never raises SIGPIPE.
  bool write(std::string_view bytes);
  // The same, but gives up at `deadline` or once `cancel` is cancelled (looked at every 50 ms).
  PipedWrite write(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                   const CancellationToken& cancel);

  // Waits until output arrives or the child has finished. When the child exits while a process it
  // left behind keeps the outputs open, that process is killed so that the outputs end: nothing the
  // child started outlives it (see spawn_tied_child).
  PipedOutput read();

  // The status once the child has exited and been reaped: its exit code, or minus the signal that
  // ended it.
  std::optional<int> exit_status() const;

  // Ends the child in order: closes its standard input, waits up to `grace` for it to exit, sends
  // SIGTERM to its group, waits up to `grace` again, then SIGKILL to everything it started; reaps it. Wakes a
  // blocked write() and read(). Idempotent.
  void stop(std::chrono::milliseconds grace = kDefaultGrace);

 private:
  bool has_exited() const;
  bool wait_exited(std::chrono::milliseconds limit) const;
  void reap();
  void signal_group(int signal) const;

  // Kept for as long as the child runs: it owns the child's private temporary directory.
  std::shared_ptr<const LandlockRules> landlock_;
  ToolRunMark mark_;
  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd errors_;
  UniqueFd exited_;    // pidfd: readable once the child has exited
  UniqueFd stopping_;  // eventfd: readable once stop() began
  std::mutex input_mutex_;
  mutable std::mutex status_mutex_;
  bool reaped_ = false;
  std::optional<int> status_;
  // read()'s own state: when the outputs must have ended after the exit, and whether they have.
  std::optional<std::chrono::steady_clock::time_point> drain_deadline_;
  bool finished_ = false;
  std::vector<char> read_buffer_;
};

}  // namespace quorvel
