#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quorvel {

// How every request of this program names its client, unless the caller sends a User-Agent of its own.
inline constexpr const char* kUserAgent = "Quorvel/0.1";

// The extra header lines of one request, for CURLOPT_HTTPHEADER.
class CurlHeaderList {
 public:
  CurlHeaderList() = default;
  ~CurlHeaderList();
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;

  // Adds "Name: value", "Name;" (an empty value) or "Name:" (no such header at all). Throws
  // std::bad_alloc when libcurl cannot keep the line: the request would otherwise go out without it.
  void append(const std::string& line);
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// Receives the response body as it arrives; false stops the transfer (which then ends with
// CURLE_WRITE_ERROR).
using CurlBodyReceiver = std::function<bool(std::string_view bytes)>;

// One libcurl easy handle, made after libcurl's process-wide set-up. Neither copied nor moved: the
// callbacks it installs point at it.
class CurlHandle {
 public:
  // Throws `failure` when libcurl cannot make a handle (memory or its own set-up ran out).
  template <class Failure>
  explicit CurlHandle(const Failure& failure) : curl_(make_easy_handle()) {
    if (curl_ == nullptr) throw failure;
  }
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  CURL* get() const { return curl_; }

  // Forgets every option set so far; the cached connections and cookies stay.
  void reset() { curl_easy_reset(curl_); }
  // Aims the handle at `url` with what every transfer of this program shares: http and https only,
  // on every redirect too; compressed bodies accepted; no signals (transfers run on worker threads);
  // the user agent; the connect time-out; libcurl's detailed error text kept for failure_text().
  void start(const std::string& url, std::chrono::milliseconds connect_timeout);
  // The head of the last response goes into these, which must outlive the transfer. A status line
  // starts a new response (after an interim 1xx or a redirect) and forgets the previous one's reason
  // and headers. Names are kept in lower case; a repeated header's values are joined by ", ".
  void collect_head(long& status, std::string& reason, std::map<std::string, std::string>& headers);
  void receive_body(CurlBodyReceiver receiver);

  // libcurl's detailed account of the failed transfer, or the generic text of `code`.
  std::string failure_text(CURLcode code) const;
  // The address of the last request made, after redirects; `requested` when there was none.
  std::string effective_url(const std::string& requested) const;

 private:
  static CURL* make_easy_handle();
  static size_t on_header(char* data, size_t size, size_t count, void* user);
  static size_t on_body(char* data, size_t size, size_t count, void* user);

  struct Head {
    long* status = nullptr;
    std::string* reason = nullptr;
    std::map<std::string, std::string>* headers = nullptr;
  };

  CURL* curl_;
  std::array<char, CURL_ERROR_SIZE> error_text_{};
  Head head_;
  CurlBodyReceiver body_receiver_;
};

}  // namespace quorvel
