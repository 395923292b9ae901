#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/cancellation.h"

namespace quorvel {

// libcurl's process-wide set-up, done once before the first handle is made; the handle types call it.
void ensure_curl_initialised();

// Without the blanks, tabs and line ends around it.
std::string trim_http_space(std::string_view text);

// The scheme `url` begins with, in lower case ("https" of "HTTPS://a"); empty when the text does not
// begin with a scheme and "://" (libcurl would then guess "http://").
std::string url_scheme(std::string_view url);

using ParsedUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
// `url` as libcurl reads it; null when libcurl cannot read it.
ParsedUrl parse_url(const std::string& url);

// The read time-out as the longest wait for data, which libcurl has no option for. The clock starts
// when the request goes out (connecting has a time-out of its own), and every byte that moves, header
// bytes included, starts it again.
class SilenceWatch {
 public:
  explicit SilenceWatch(std::chrono::milliseconds limit) : limit_(limit) {}
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;

  // Installs the callback that marks the request as sent; the watch must outlive the transfer.
  void watch(CURL* curl);
  // Takes note of the bytes moved so far; true once the silence has lasted longer than the limit.
  bool expired(CURL* curl);
  // "Read timed out: no data from {url} for {seconds} s".
  std::string message(const std::string& url) const;

 private:
  static int on_request_sent(void* user, char*, char*, int, int);

  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds limit_;
  bool request_sent_ = false;
  Clock::time_point last_activity_ = Clock::now();
  curl_off_t last_bytes_ = 0;
};

// A multi handle: the connection cache of the transfers run on it, closed with it.
class CurlMulti {
 public:
  CurlMulti();
  ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  CURLM* get() const { return multi_; }

 private:
  CURLM* multi_ = nullptr;
};

struct TransferOutcome {
  enum class End { kCompleted, kSilence, kCancelled };
  End end = End::kCompleted;
  CURLcode code = CURLE_OK;  // the transfer's own result when it completed
};

// Runs the transfer set up on `curl` on `multi`, looking at the silence and at `cancellation` a few
// times a second, so an abort is seen at once even while nothing arrives. A transfer ended early is
// dropped with its connection.
TransferOutcome run_transfer(const CurlMulti& multi, CURL* curl, SilenceWatch& silence,
                             const CancellationToken& cancellation);

}  // namespace quorvel
