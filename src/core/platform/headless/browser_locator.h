#pragma once

#include <filesystem>
#include <optional>

namespace quorvel {

// The Chromium browser itself: the QUORVEL_CHROMIUM setting when it names an executable, otherwise
// `chromium` or `chromium-browser` on PATH, looked up at call time. A launcher script found that way
// is replaced by the browser it starts (Debian's <prefix>/bin/chromium starts
// <prefix>/lib/chromium/chromium, and prints noise of its own).
std::optional<std::filesystem::path> find_chromium();

// The WebDriver server for Chrome: the QUORVEL_CHROMEDRIVER setting when it names an executable,
// otherwise `chromedriver` on PATH.
std::optional<std::filesystem::path> find_chromedriver();

}  // namespace quorvel
