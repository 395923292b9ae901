#include "core/platform/piped_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "core/platform/landlock_rules.h"
#include "core/platform/pipe.h"
#include "core/platform/sigpipe_guard.h"
#include "core/platform/spawn_setup.h"
#include "core/platform/tied_spawn.h"
#include "core/platform/tool_run_mark.h"

namespace quorvel {

namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// After the child has exited, how long what it left in the pipes may take to arrive. Its group is
// killed at the exit, so only a process that left the group can hold the outputs open this long.
constexpr auto kDrainAfterExit = std::chrono::seconds(1);
// A write blocked on a full pipe looks at its cancellation token this often.
constexpr std::chrono::milliseconds kCancelCheck{50};
// Without a pidfd the exit is looked for between waits this long.
constexpr int kExitPollMs = 20;

[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

void set_non_blocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) throw_errno(errno, "fcntl");
}

int poll_ms(std::chrono::steady_clock::duration left) {
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  if (millis <= 0) return 0;
  return millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
}

pid_t spawn(const PipedChildRequest& request, const Pipe& in, const Pipe& out, const Pipe& err,
            const ToolRunMark& mark) {
  std::map<std::string, std::string> variables = request.extra_env;
  if (request.landlock)
    variables.insert(request.landlock->environment().begin(), request.landlock->environment().end());
  variables[ToolRunMark::kVariable] = mark.value();
  SpawnEnvironment environment(variables);
  TiedSpawnRequest spawn;
  if (request.landlock) spawn.landlock_ruleset_fd = request.landlock->ruleset_fd();
  spawn.argv = request.argv;
  spawn.working_dir = request.working_dir;
  spawn.input_fd = in.read_end.get();
  spawn.output_fd = out.write_end.get();
  spawn.error_fd = err.write_end.get();
  spawn.environment = environment.get();
  return spawn_tied_child(spawn);
}

// Appends what the descriptor has now, read through `buffer` (kept between reads: a fresh 64 KiB
// string per read cost more than the small message it carried); closes it at the end of the stream.
void read_available(UniqueFd& fd, std::vector<char>& buffer, std::string& into) {
  buffer.resize(kReadChunk);
  ssize_t got = 0;
  do {
    got = ::read(fd.get(), buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got > 0) into.append(buffer.data(), static_cast<std::size_t>(got));
  if (got == 0 || (got < 0 && errno != EAGAIN)) fd.reset();
}

}  // namespace

PipedChild::PipedChild(const PipedChildRequest& request) : landlock_(request.landlock) {
  if (request.argv.empty()) throw std::invalid_argument("PipedChild: empty argument list");
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  // Only our ends wait without blocking; the child's ends stay as programs expect them.
  set_non_blocking(in.write_end);
  set_non_blocking(out.read_end);
  set_non_blocking(err.read_end);
  stopping_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stopping_.is_open()) throw_errno(errno, "eventfd");

  pid_ = spawn(request, in, out, err, mark_);
  input_ = std::move(in.write_end);
  output_ = std::move(out.read_end);
  errors_ = std::move(err.read_end);
  // -1 where the kernel has none: the exit is then looked for between short waits. glibc's own
  // wrapper lacks C linkage in the headers of some releases, hence the raw system call.
  exited_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

PipedChild::~PipedChild() {
  stop();
}

bool PipedChild::write(std::string_view bytes) {
  return write(bytes, std::chrono::steady_clock::time_point::max(), CancellationToken()).end ==
         PipedWrite::End::kWritten;
}

PipedWrite PipedChild::write(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                             const CancellationToken& cancel) {
  const std::lock_guard lock(input_mutex_);
  PipedWrite result;
  if (!input_.is_open()) return {PipedWrite::End::kClosed, 0};
  const SigpipeGuard guard;
  while (result.written < bytes.size()) {
    const ssize_t got = ::write(input_.get(), bytes.data() + result.written, bytes.size() - result.written);
    if (got > 0) {
      result.written += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) {  // EPIPE: nobody reads any more
      result.end = PipedWrite::End::kClosed;
      return result;
    }
    // The pipe is full: wait until the child reads, we stop, the deadline passes or the turn ends.
    if (cancel.cancelled()) {
      result.end = PipedWrite::End::kCancelled;
      return result;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.end = PipedWrite::End::kTimedOut;
      return result;
    }
    const int wait_ms =
        deadline - now > kCancelCheck ? static_cast<int>(kCancelCheck.count()) : poll_ms(deadline - now);
    pollfd fds[2] = {{input_.get(), POLLOUT, 0}, {stopping_.get(), POLLIN, 0}};
    if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) {
      result.end = PipedWrite::End::kClosed;
      return result;
    }
    if (fds[1].revents != 0) {
      result.end = PipedWrite::End::kClosed;
      return result;
    }
  }
  return result;
}

PipedOutput PipedChild::read() {
  PipedOutput result;
  while (!finished_) {
    const bool reaped = [this] {
      const std::lock_guard lock(status_mutex_);
      return reaped_;
    }();
    pollfd fds[4];
    nfds_t count = 0;
    const auto watch = [&](const UniqueFd& fd) {
      if (!fd.is_open()) return nfds_t{4};
      fds[count] = {fd.get(), POLLIN, 0};
      return count++;
    };
    const nfds_t out_slot = watch(output_);
    const nfds_t err_slot = watch(errors_);
    const nfds_t exit_slot = reaped ? nfds_t{4} : watch(exited_);
    const nfds_t stop_slot = watch(stopping_);
    int wait_ms = -1;
    if (drain_deadline_) wait_ms = poll_ms(*drain_deadline_ - std::chrono::steady_clock::now());
    if (!reaped && !exited_.is_open() && (wait_ms < 0 || wait_ms > kExitPollMs)) wait_ms = kExitPollMs;
    if (::poll(fds, count, wait_ms) < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "poll");
    }
    if (out_slot < 4 && fds[out_slot].revents != 0) read_available(output_, read_buffer_, result.out);
    if (err_slot < 4 && fds[err_slot].revents != 0) read_available(errors_, read_buffer_, result.err);
    const bool exited = exit_slot < 4 ? fds[exit_slot].revents != 0 : (!reaped && has_exited());
    if (exited) {
      reap();
      drain_deadline_ = std::chrono::steady_clock::now() + kDrainAfterExit;
    }
    const bool outputs_ended = !output_.is_open() && !errors_.is_open();
    if (outputs_ended && !exited && !reaped) {
      // The outputs ended first; the exit is near.
      if (wait_exited(kDrainAfterExit)) reap();
    }
    const bool drained_long_enough = drain_deadline_ && std::chrono::steady_clock::now() >= *drain_deadline_;
    const bool stopping = stop_slot < 4 && fds[stop_slot].revents != 0;
    if (outputs_ended || drained_long_enough || stopping) {
      output_.reset();
      errors_.reset();
      finished_ = true;
    }
    if (!result.out.empty() || !result.err.empty()) break;
  }
  result.finished = finished_;
  return result;
}

std::optional<int> PipedChild::exit_status() const {
  const std::lock_guard lock(status_mutex_);
  return status_;
}

void PipedChild::stop(std::chrono::milliseconds grace) {
  const std::uint64_t one = 1;
  // Wakes a write() blocked on a full pipe (so that its lock comes free) and read().
  [[maybe_unused]] const ssize_t woke = ::write(stopping_.get(), &one, sizeof one);
  {
    const std::lock_guard lock(input_mutex_);
    input_.reset();
  }
  if (!wait_exited(grace)) {
    signal_group(SIGTERM);
    if (!wait_exited(grace)) end_tied_child(pid_);
  }
  reap();
}

bool PipedChild::has_exited() const {
  {
    const std::lock_guard lock(status_mutex_);
    if (reaped_) return true;
  }
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;  // reaped meanwhile
  }
  return info.si_pid == pid_;
}

bool PipedChild::wait_exited(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!has_exited()) {
    const int left = poll_ms(deadline - std::chrono::steady_clock::now());
    if (left == 0) return false;
    if (exited_.is_open()) {
      pollfd watched{exited_.get(), POLLIN, 0};
      ::poll(&watched, 1, left);
    } else {
      ::poll(nullptr, 0, std::min(left, kExitPollMs));
    }
  }
  return true;
}

void PipedChild::reap() {
  const std::lock_guard lock(status_mutex_);
  if (reaped_) return;
  // Whatever the child left running goes with it: its keeper ends it all. Until the keeper is
  // reaped its group id cannot have gone to anyone else, so what is left of the group goes too.
  end_tied_child(pid_);
  ::killpg(pid_, SIGKILL);
  // And what the keeper could not reach (it was killed) but carries the child's mark.
  mark_.kill_strays();
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  reaped_ = true;
  if (done != pid_) return;  // reaped elsewhere (SIGCHLD ignored): the status is lost
  if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) status_ = -WTERMSIG(status);
}

void PipedChild::signal_group(int signal) const {
  const std::lock_guard lock(status_mutex_);
  if (reaped_) return;
  ::killpg(pid_, signal);
  // The child may have left its group (setsid); it still gets the signal.
  ::kill(pid_, signal);
}

}  // namespace quorvel
