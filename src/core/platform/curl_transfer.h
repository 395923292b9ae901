#pragma once

#include <curl/curl.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace quorvel {

// libcurl's process-wide set-up, done once before the first handle is made.
void ensure_curl_initialised();

std::string ascii_lower(std::string_view text);
// Without the blanks, tabs and line ends around it.
std::string trim_http_space(std::string_view text);

// Takes one line as libcurl's header callback hands it over. A status line starts a new response
// (after an interim 1xx or a redirect) and forgets the previous one's reason and headers. Header
// names are kept in lower case; a repeated header's values are joined by ", ".
void take_header_line(std::string_view line, long& status, std::string& reason,
                      std::map<std::string, std::string>& headers);

// The read time-out as the longest silence, which libcurl has no option for: the transfer's progress
// callback ends it once nothing has moved for longer than the limit (about a second's resolution).
class SilenceWatch {
 public:
  explicit SilenceWatch(std::chrono::milliseconds limit) : limit_(limit) {}
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;

  // Installs the callback on `curl`; the watch must outlive the transfer.
  void watch(CURL* curl);
  bool struck() const { return struck_; }
  // "Read timed out: no data from {url} for {seconds} s".
  std::string message(const std::string& url) const;

 private:
  static int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now);

  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds limit_;
  Clock::time_point last_activity_ = Clock::now();
  curl_off_t last_down_ = 0;
  curl_off_t last_up_ = 0;
  bool struck_ = false;
};

}  // namespace quorvel
