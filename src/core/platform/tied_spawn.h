#pragma once

#include <sys/types.h>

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
};

// Starts the program in a process group of its own with no signal blocked and SIGPIPE and SIGXFSZ
// at their defaults, every other descriptor closed, and the kernel told to SIGKILL it when the
// thread that started it ends: a crash, a second Ctrl+C or a kill of ours takes the child along,
// where a posix_spawn child would live on. The thread that calls this must therefore outlive the
// child (the caller of a run, the runner of a server). Throws std::system_error naming the program
// and, when one was asked for, its directory, as spawn_program does.
pid_t spawn_tied_child(const TiedSpawnRequest& request);

}  // namespace quorvel
