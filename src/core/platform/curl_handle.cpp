#include "core/platform/curl_handle.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "core/platform/curl_transfer.h"
#include "core/util/ascii.h"

namespace quorvel {

namespace {

constexpr const char* kAllowedProtocols = "http,https";

void take_header_line(std::string_view line, long& status, std::string& reason,
                      std::map<std::string, std::string>& headers) {
  if (line.starts_with("HTTP/")) {
    headers.clear();
    reason.clear();
    const auto first_space = line.find(' ');
    if (first_space != std::string_view::npos) {
      status = std::atol(std::string(line.substr(first_space + 1, 3)).c_str());
      if (line.size() > first_space + 5) reason = trim_http_space(line.substr(first_space + 5));
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    const std::string name = ascii_lower(trim_http_space(line.substr(0, colon)));
    const std::string value = trim_http_space(line.substr(colon + 1));
    auto [entry, inserted] = headers.try_emplace(name, value);
    if (!inserted) entry->second += ", " + value;
  }
}

}  // namespace

CurlHeaderList::~CurlHeaderList() {
  curl_slist_free_all(list_);
}

void CurlHeaderList::append(const std::string& line) {
  curl_slist* const grown = curl_slist_append(list_, line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  list_ = grown;
}

CURL* CurlHandle::make_easy_handle() {
  ensure_curl_initialised();
  return curl_easy_init();
}

CurlHandle::~CurlHandle() {
  curl_easy_cleanup(curl_);
}

void CurlHandle::start(const std::string& url, std::chrono::milliseconds connect_timeout) {
  error_text_[0] = '\0';
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_text_.data());
}

void CurlHandle::collect_head(long& status, std::string& reason,
                              std::map<std::string, std::string>& headers) {
  head_ = Head{&status, &reason, &headers};
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
}

void CurlHandle::receive_body(CurlBodyReceiver receiver) {
  body_receiver_ = std::move(receiver);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
}

size_t CurlHandle::on_header(char* data, size_t size, size_t count, void* user) {
  const Head& head = static_cast<CurlHandle*>(user)->head_;
  take_header_line(std::string_view(data, size * count), *head.status, *head.reason, *head.headers);
  return size * count;
}

size_t CurlHandle::on_body(char* data, size_t size, size_t count, void* user) {
  const CurlBodyReceiver& receiver = static_cast<CurlHandle*>(user)->body_receiver_;
  return receiver(std::string_view(data, size * count)) ? size * count : 0;
}

std::string CurlHandle::failure_text(CURLcode code) const {
  return error_text_[0] != '\0' ? std::string(error_text_.data()) : std::string(curl_easy_strerror(code));
}

std::string CurlHandle::effective_url(const std::string& requested) const {
  char* url = nullptr;
  curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &url);
  return url != nullptr ? std::string(url) : requested;
}

}  // namespace quorvel
