#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

// The value of an environment variable; empty when it is unset.
std::string environment_value(const char* name);

// $HOME, else the home directory of the user's account, else the working directory.
std::filesystem::path home_directory();

// The user's data directory: QUORVEL_DATA_DIR when set, else $XDG_DATA_HOME/quorvel, else
// ~/.local/share/quorvel.
std::filesystem::path user_data_directory();

// The sockets through which a program reaches the desktop's keyring: the session bus as
// $XDG_RUNTIME_DIR/bus and as a `unix:path=` in `bus_address` (DBUS_SESSION_BUS_ADDRESS), and the
// keyring daemon's own directory. A bus on an abstract address has no file and is not among them.
std::vector<std::filesystem::path> keyring_sockets(const std::string& runtime_dir,
                                                   const std::string& bus_address);

}  // namespace quorvel
