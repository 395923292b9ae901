#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

// The value of an environment variable; empty when it is unset.
std::string environment_value(const char* name);

// $HOME, else the home directory of the user's account, else the working directory.
std::filesystem::path home_directory();

// The user's data directory: QUORVEL_DATA_DIR when set, else $XDG_DATA_HOME/quorvel, else
// ~/.local/share/quorvel.
std::filesystem::path user_data_directory();

}  // namespace quorvel
