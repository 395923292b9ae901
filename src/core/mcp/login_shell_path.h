#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// Finds a server's command on PATH, and when it is not there, on the PATH the user's login shell
// sets up (desktop launchers start programs with a short PATH; npx and uvx usually live in a
// directory only the shell's profile adds). The shell is asked once per process, with a time limit.
std::optional<std::filesystem::path> find_server_command(const std::string& command);

}  // namespace quorvel
