#include "core/platform/headless/browser_locator.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/platform/process.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> from_setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return find_on_path(value);
}

bool is_script(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[2] = {};
  return in.read(head, 2) && head[0] == '#' && head[1] == '!';
}

fs::path browser_behind_launcher(const fs::path& found) {
  if (!is_script(found)) return found;
  std::error_code error;
  const fs::path launcher = fs::canonical(found, error);
  if (error) return found;
  const fs::path browser = launcher.parent_path().parent_path() / "lib" / "chromium" / "chromium";
  if (::access(browser.c_str(), X_OK) == 0 && !is_script(browser)) return browser;
  return found;
}

}  // namespace

std::optional<fs::path> find_chromium() {
  std::optional<fs::path> found = from_setting("QUORVEL_CHROMIUM");
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (!found) found = find_on_path(name);
  }
  if (!found) return std::nullopt;
  return browser_behind_launcher(*found);
}

std::optional<fs::path> find_chromedriver() {
  if (std::optional<fs::path> configured = from_setting("QUORVEL_CHROMEDRIVER")) return configured;
  return find_on_path("chromedriver");
}

}  // namespace quorvel
