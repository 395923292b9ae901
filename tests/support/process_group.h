#pragma once

#include <sys/types.h>

#include <vector>

namespace quorvel::testing {

// Processes of a group that are still running (zombies have ended and only wait to be reaped).
std::vector<pid_t> live_members(pid_t group);

// Children of `parent` that are still running.
std::vector<pid_t> live_children(pid_t parent);

}  // namespace quorvel::testing
