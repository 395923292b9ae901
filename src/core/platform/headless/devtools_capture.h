#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// The size of the page and of the part of it in the picture, in CSS pixels.
struct FullPageShot {
  long page_width = 0;
  long page_height = 0;
  long width = 0;
  long height = 0;

  bool cut() const { return width < page_width || height < page_height; }
};

// Full-page screenshots by a headless Chromium driven directly over the DevTools protocol
// (--remote-debugging-pipe). The browser is looked for when the object is made.
class DevToolsCapture {
 public:
  DevToolsCapture();

  bool available() const { return browser_.has_value(); }

  // Opens `url` in a fresh headless browser with a 1920 x 1080 viewport, waits until the network is
  // idle (at most 30 s for the whole navigation), then `wait` more, and writes a PNG of the whole
  // scrollable page to `file`, at most kMaxShotWidth × kMaxShotHeight of it from the top left. The
  // browser and its profile are gone when the call returns, whatever happened. Throws HeadlessError
  // with a readable message on any failure.
  FullPageShot capture_full_page(const std::string& url, const std::filesystem::path& file,
                                 std::chrono::seconds wait) const;

  static constexpr long kMaxShotWidth = 1920;
  static constexpr long kMaxShotHeight = 12000;

 private:
  std::optional<std::filesystem::path> browser_;
};

}  // namespace quorvel
