#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

// A program to start for a tool or a server, whose life is tied to ours.
struct TiedSpawnRequest {
  // argv[0] without a slash is looked up on our PATH; a relative one with a slash is taken from
  // `working_dir`.
  std::vector<std::string> argv;
  // Empty: the caller's own working directory.
  std::filesystem::path working_dir;
  // Become the child's 0, 1 and 2; -1 for standard input: /dev/null.
  int input_fd = -1;
  int output_fd = -1;
  int error_fd = -1;
  // Null: our own environment.
  char** environment = nullptr;
  // A Landlock ruleset the program is confined to before it starts; -1: none.
  int landlock_ruleset_fd = -1;
};

// Starts the program under a keeper of its own and returns the keeper's process id, which stands
// for the program: it leads the process group the program runs in, and it exits with the program's
// status once the program has ended.
//
// The keeper is there because the kernel ties only a direct child to us: PR_SET_PDEATHSIG takes the
// program along when we die, but what the program left running (`sleep 300 &`, a double fork, a
// `setsid` with its environment cleared and its outputs closed) would be handed to init and live
// on. The keeper is a child subreaper, so everything the program starts that is orphaned comes to
// it instead. A cgroup would do the same, but an unprivileged program cannot count on being given
// one to manage; the subreaper works for every user on every kernel we run on. The keeper is a fork
// of ours that never execs, so it does nothing but system calls.
//
// The keeper ends everything the program started, and then itself, when
//  - the program has exited (so no process a tool started outlives its run),
//  - end_tied_child() asks it to,
//  - the thread that started it ends, however that happens: a crash, a SIGKILL or _exit of ours,
//    or the end of the thread alone. The thread that calls this must therefore outlive the run
//    (the caller of a run, the runner of a server).
// The program itself starts with no signal blocked and SIGPIPE and SIGXFSZ at their defaults, and
// every other descriptor closed. Throws std::system_error naming the program and, when one was
// asked for, its directory, as spawn_program does.
pid_t spawn_tied_child(const TiedSpawnRequest& request);

// Asks the keeper `pid` (not yet reaped) to kill everything its program started and the program,
// and waits up to `patience` for it to exit; a keeper that does not (one the program stopped) is
// killed with its group instead. Does not reap it.
void end_tied_child(pid_t pid, std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace quorvel
