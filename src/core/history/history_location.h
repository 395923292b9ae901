#pragma once

#include <filesystem>

namespace quorvel::history {

// The user's data directory: QUORVEL_DATA_DIR when set, else $XDG_DATA_HOME/quorvel, else
// ~/.local/share/quorvel.
std::filesystem::path data_directory();

// history.sqlite3 in the data directory.
std::filesystem::path default_history_file();

}  // namespace quorvel::history
