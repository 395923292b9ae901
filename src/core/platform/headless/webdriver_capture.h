#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/util/json.h"

namespace quorvel {

// Window screenshots by Chrome driven through ChromeDriver over WebDriver. The driver is looked for
// when the object is made; the driver finds its browser itself.
class WebDriverCapture {
 public:
  WebDriverCapture();

  bool available() const { return driver_.has_value(); }

  // The new-session request: headless Chrome with a 1920 x 1080 window, sandboxed unless we run as
  // root.
  static Json session_request();

  // Starts the driver and a browser session, sets the window to 1920 x 1080, opens `url` with the
  // driver's own wait for the page load, waits `wait` more and writes a PNG of the visible window to
  // `file`. A page the browser could not reach (its own error page) is a failure too. The session
  // is deleted and the driver's process group killed when the call returns, whatever happened.
  // Throws HeadlessError with a readable message on any failure.
  void capture_window(const std::string& url, const std::filesystem::path& file,
                      std::chrono::seconds wait) const;

 private:
  std::optional<std::filesystem::path> driver_;
};

}  // namespace quorvel
