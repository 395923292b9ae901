#include "core/platform/curl_transfer.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "core/util/ascii.h"
#include "core/util/python_repr.h"

namespace quorvel {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string url_scheme(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return {};
  const std::string_view scheme = url.substr(0, separator);
  const bool scheme_shaped = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                             std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                               return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                             });
  return scheme_shaped ? ascii_lower(scheme) : std::string();
}

ParsedUrl parse_url(const std::string& url) {
  ParsedUrl parsed(curl_url(), curl_url_cleanup);
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) parsed.reset();
  return parsed;
}

std::string trim_http_space(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

void SilenceWatch::watch(CURL* curl) {
  request_sent_ = false;
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_request_sent);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
}

// Runs once the connection is made (or reused), just before the request goes out; again for each
// request of a redirect chain.
int SilenceWatch::on_request_sent(void* user, char*, char*, int, int) {
  auto& watch = *static_cast<SilenceWatch*>(user);
  watch.request_sent_ = true;
  watch.last_activity_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

bool SilenceWatch::expired(CURL* curl) {
  if (!request_sent_) return false;
  curl_off_t received = 0;
  curl_off_t sent = 0;
  long header_bytes = 0;
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent);
  curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &header_bytes);
  const curl_off_t bytes = received + sent + header_bytes;
  const auto now = Clock::now();
  if (bytes != last_bytes_) {
    last_bytes_ = bytes;
    last_activity_ = now;
    return false;
  }
  return now - last_activity_ > limit_;
}

std::string SilenceWatch::message(const std::string& url) const {
  return "Read timed out: no data from " + url + " for " +
         python_float_repr(static_cast<double>(limit_.count()) / 1000) + " s";
}

CurlMulti::CurlMulti() {
  ensure_curl_initialised();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw std::runtime_error("cannot create an HTTP client");
}

CurlMulti::~CurlMulti() {
  curl_multi_cleanup(multi_);
}

namespace {

// How often a running transfer looks at its silence and its cancellation: the delay of an abort.
constexpr int kLookEveryMs = 50;

CURLcode as_transfer_code(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

}  // namespace

TransferOutcome run_transfer(const CurlMulti& multi, CURL* curl, SilenceWatch& silence,
                             const CancellationToken& cancellation) {
  using End = TransferOutcome::End;
  if (cancellation.cancelled()) return {End::kCancelled};
  if (const CURLMcode added = curl_multi_add_handle(multi.get(), curl); added != CURLM_OK) {
    return {End::kCompleted, as_transfer_code(added)};
  }
  // Taking the handle out before it is done abandons the transfer and closes its connection.
  const struct Detach {
    CURLM* multi;
    CURL* curl;
    ~Detach() { curl_multi_remove_handle(multi, curl); }
  } detach{multi.get(), curl};
  for (;;) {
    int running = 0;
    if (const CURLMcode performed = curl_multi_perform(multi.get(), &running); performed != CURLM_OK) {
      return {End::kCompleted, as_transfer_code(performed)};
    }
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
        return {End::kCompleted, message->data.result};
      }
    }
    if (cancellation.cancelled()) return {End::kCancelled};
    if (silence.expired(curl)) return {End::kSilence};
    if (const CURLMcode polled = curl_multi_poll(multi.get(), nullptr, 0, kLookEveryMs, nullptr);
        polled != CURLM_OK) {
      return {End::kCompleted, as_transfer_code(polled)};
    }
  }
}

}  // namespace quorvel
