#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvel::testing {

// Processes of a group that are still running (zombies have ended and only wait to be reaped).
std::vector<pid_t> live_members(pid_t group);

// Children of `parent` that are still running.
std::vector<pid_t> live_children(pid_t parent);

// Running processes with `argument` among their command-line arguments, found by what the host
// sees: a process in a pid namespace of its own knows itself by another number.
std::vector<pid_t> live_with_argument(const std::string& argument);

}  // namespace quorvel::testing
