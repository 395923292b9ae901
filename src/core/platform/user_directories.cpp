#include "core/platform/user_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvel {

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::filesystem::path home_directory() {
  const std::string home = environment_value("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return std::filesystem::current_path();
}

std::filesystem::path user_data_directory() {
  const std::string own = environment_value("QUORVEL_DATA_DIR");
  if (!own.empty()) return own;
  // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
  const std::filesystem::path xdg = environment_value("XDG_DATA_HOME");
  if (xdg.is_absolute()) return xdg / "quorvel";
  return home_directory() / ".local" / "share" / "quorvel";
}

}  // namespace quorvel
