#include "core/history/history_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quorvel::history {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::filesystem::path home_directory() {
  const std::string home = environment("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return ".";
}

}  // namespace

std::filesystem::path data_directory() {
  const std::string own = environment("QUORVEL_DATA_DIR");
  if (!own.empty()) return own;
  // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
  const std::filesystem::path xdg = environment("XDG_DATA_HOME");
  if (xdg.is_absolute()) return xdg / "quorvel";
  return home_directory() / ".local" / "share" / "quorvel";
}

std::filesystem::path default_history_file() {
  return data_directory() / "history.sqlite3";
}

}  // namespace quorvel::history
