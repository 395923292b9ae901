#include "core/platform/user_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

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

std::vector<std::filesystem::path> keyring_sockets(const std::string& runtime_dir,
                                                   const std::string& bus_address) {
  std::vector<std::filesystem::path> sockets;
  if (!runtime_dir.empty()) {
    sockets.emplace_back(std::filesystem::path(runtime_dir) / "bus");
    sockets.emplace_back(std::filesystem::path(runtime_dir) / "keyring");
  }
  // An address may list several transports, each "kind:key=value,…", separated by ';'.
  std::size_t start = 0;
  while (start <= bus_address.size()) {
    const std::size_t end = std::min(bus_address.find(';', start), bus_address.size());
    const std::string_view transport = std::string_view(bus_address).substr(start, end - start);
    constexpr std::string_view kPathTransport = "unix:path=";
    if (transport.substr(0, kPathTransport.size()) == kPathTransport) {
      std::string_view path = transport.substr(kPathTransport.size());
      path = path.substr(0, path.find(','));
      // Values are percent-escaped; a path with escapes is rare and skipped rather than guessed.
      if (!path.empty() && path.find('%') == std::string_view::npos && path.front() == '/')
        sockets.emplace_back(std::string(path));
    }
    start = end + 1;
  }
  return sockets;
}

}  // namespace quorvel
