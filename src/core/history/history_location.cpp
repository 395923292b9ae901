#include "core/history/history_location.h"

#include "core/platform/user_directories.h"

namespace quorvel::history {

std::filesystem::path data_directory() {
  return user_data_directory();
}

std::filesystem::path default_history_file() {
  return data_directory() / "history.sqlite3";
}

}  // namespace quorvel::history
