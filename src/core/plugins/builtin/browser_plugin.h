#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "core/plugins/base_plugin.h"

namespace quorvel {

// The web for the model: opens addresses in the user's browser, fetches pages and their text, asks
// for a status, and takes page screenshots. Only http and https are ever fetched.
class BrowserPlugin : public ToolSetPlugin {
 public:
  // `timeout` bounds the connection set-up and each wait for data of the fetching tools.
  explicit BrowserPlugin(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::string name() const override { return "Browser Controller"; }
  std::string description() const override;

  bool provides_set_root_window() const override { return true; }
  void set_root_window(RootWindowPtr root_window) override { root_window_.store(std::move(root_window)); }

  // "https://" in front of an address that starts with neither "http://" nor "https://".
  static std::string _normalize_url(const std::string& url);

  // With a main window the browser is opened from its UI thread, waiting for it at most 2 seconds.
  std::string open_url(const std::string& url) const;
  std::string screenshot_url(const std::string& url, const std::string& file_path,
                             std::int64_t wait_seconds = 2) const;
  // A negative `max_length` keeps all but that many characters, as a slice would.
  std::string fetch_url_content(const std::string& url, std::int64_t max_length = 50000) const;
  std::string extract_text_from_url(const std::string& url, std::int64_t max_length = 10000) const;
  // Only failures of the request itself are caught.
  std::string check_url_status(const std::string& url) const;

 private:
  ToolSet tools(ToolsFor purpose) override;

  std::chrono::milliseconds timeout_;
  RootWindowSlot root_window_;
};

// The readable text of an HTML page: scripts, styles and tags removed, every run of Unicode white
// space made one blank, the ends trimmed. Character references stay as written.
std::string html_to_text(std::string html);

}  // namespace quorvel
