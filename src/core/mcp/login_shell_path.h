#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Finds a server's command on PATH, and when it is not there, on the PATH the user's login shell
// sets up (desktop launchers start programs with a short PATH; npx and uvx usually live in a
// directory only the shell's profile adds). The shell ($SHELL, else /bin/sh) is asked once per
// process, with a time limit. A command with a slash in it is returned as given.
// A command found through the login shell should be started with its own directory at the front of
// PATH: npx begins "#!/usr/bin/env node" and finds node beside it only that way.
std::optional<std::filesystem::path> find_server_command(const std::string& command);

// The parts of the above, for callers that need them one at a time.

// The PATH that `shell`, started as a login shell with an empty standard input, reports; nothing
// when it fails or gives no answer within `limit`.
std::optional<std::string> login_shell_path_variable(const std::filesystem::path& shell,
                                                     std::chrono::milliseconds limit);

// The first executable file `name` in the absolute directories of `path_variable`.
std::optional<std::filesystem::path> find_in_path_variable(const std::string& name,
                                                           std::string_view path_variable);

}  // namespace quorvel
