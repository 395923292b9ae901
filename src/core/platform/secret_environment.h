#pragma once

#include <optional>
#include <string>

namespace quorvel {

// The value of the environment variable `name`, taken out of the process for good: the variable is
// removed, and the bytes of it that the system keeps from the start of the program (what
// /proc/<pid>/environ shows) are overwritten with zeros. Nothing when it is not set. Call it before
// any other thread reads the environment.
std::optional<std::string> take_secret_from_environment(const std::string& name);

// Keeps other processes of the same user, the tools' children among them, from reading this
// process's memory (/proc/<pid>/mem, a debugger attaching), where the secrets must stay while it
// runs. Also means no core dumps.
void keep_memory_from_other_processes();

}  // namespace quorvel
