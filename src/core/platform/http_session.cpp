#include "core/platform/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <optional>

#include "core/platform/curl_handle.h"
#include "core/platform/curl_transfer.h"
#include "core/util/python_repr.h"

namespace quorvel {

namespace {

// 529 is the Messages API's "overloaded_error", a busy service like 503.
bool is_retried_status(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504 || status == 529;
}

// One exchange: what the callbacks saw while curl ran.
struct Exchange {
  HttpResponse response;
  const BodySink* sink = nullptr;
  bool stopped_by_sink = false;
  std::size_t body_bytes = 0;
  bool too_large = false;

  // An error status's body is kept for the message; a successful one goes to the sink when there is one.
  bool take_body(std::string_view bytes) {
    body_bytes += bytes.size();
    if (body_bytes > kMaxReplyBytes) {
      too_large = true;
      return false;
    }
    if (!*sink || response.status >= 400) {
      response.body.append(bytes);
      return true;
    }
    stopped_by_sink = !(*sink)(bytes);
    return !stopped_by_sink;
  }
};

RequestError::Kind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return RequestError::Kind::kTimeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return RequestError::Kind::kConnection;
    default:
      return RequestError::Kind::kOther;
  }
}

std::chrono::milliseconds backoff_before_retry(int retry_number, double factor) {
  if (retry_number <= 1) return std::chrono::milliseconds(0);
  const double seconds = factor * std::pow(2.0, retry_number - 1);
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// Retry-After as seconds or as an HTTP date; absent or unreadable gives nothing.
std::optional<std::chrono::milliseconds> retry_after(const HttpResponse& response) {
  if (response.status != 429 && response.status != 503 && response.status != 529) return std::nullopt;
  const auto found = response.headers.find("retry-after");
  if (found == response.headers.end() || found->second.empty()) return std::nullopt;
  const std::string& value = found->second;
  if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const long long seconds = std::stoll(value.substr(0, 9));
    if (seconds <= 0) return std::nullopt;
    return std::chrono::milliseconds(seconds * 1000);
  }
  const std::time_t when = curl_getdate(value.c_str(), nullptr);
  if (when < 0) return std::nullopt;
  const std::time_t now = std::time(nullptr);
  if (when <= now) return std::nullopt;
  return std::chrono::milliseconds(static_cast<long long>(when - now) * 1000);
}

const char* standard_reason(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 529:
      return "Overloaded";
    default:
      return "";
  }
}

}  // namespace

// The multi handle keeps the pooled connections; the easy handle is set up afresh for each attempt.
struct HttpSession::Handle {
  CurlMulti multi;
  CurlHandle curl{std::runtime_error("无法创建 HTTP 客户端")};
  Handle() { curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 20L); }
};

HttpSession::HttpSession(RetryPolicy retry, std::chrono::milliseconds connect_timeout)
    : handle_(std::make_unique<Handle>()), retry_(retry), connect_timeout_(connect_timeout) {}

HttpSession::~HttpSession() = default;

namespace {

RequestError transfer_failure(const TransferOutcome& outcome, const Exchange& exchange,
                              const SilenceWatch& silence, const CurlHandle& curl, const std::string& url) {
  if (outcome.end == TransferOutcome::End::kSilence) {
    return RequestError(RequestError::Kind::kTimeout, silence.message(url));
  }
  if (exchange.too_large) {
    return RequestError(RequestError::Kind::kOther,
                        "响应超过 " + std::to_string(kMaxReplyBytes >> 20) + " MiB，已停止读取: " + url);
  }
  return RequestError(classify(outcome.code), curl.failure_text(outcome.code));
}

}  // namespace

HttpResponse HttpSession::post(const std::string& url, const std::map<std::string, std::string>& headers,
                               const std::string& body, std::chrono::milliseconds read_timeout,
                               const CancellationToken& cancellation, const BodySink& sink) {
  CurlHeaderList header_list;
  for (const auto& [name, value] : headers) header_list.append(name + ": " + value);
  // Large bodies would otherwise wait for a "100 Continue" that many servers never send.
  header_list.append("Expect:");

  int retries_left = retry_.total;
  int retry_number = 0;
  const auto wait_before_retry = [&](std::chrono::milliseconds wait) {
    if (cancellation.wait_for(wait)) throw RequestCancelled();
  };
  for (;;) {
    CurlHandle& curl = handle_->curl;
    // Resetting keeps the connection cache, so the pooled connections survive between requests.
    curl.reset();
    Exchange exchange;
    exchange.sink = &sink;
    SilenceWatch silence(read_timeout);
    curl.start(url, connect_timeout_);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl.get(), CURLOPT_MAXCONNECTS, 20L);
    curl.collect_head(exchange.response.status, exchange.response.reason, exchange.response.headers);
    curl.receive_body([&exchange](std::string_view bytes) { return exchange.take_body(bytes); });
    silence.watch(curl.get());

    const TransferOutcome outcome = run_transfer(handle_->multi, curl.get(), silence, cancellation);
    exchange.response.url = curl.effective_url(url);
    if (outcome.end == TransferOutcome::End::kCancelled) throw RequestCancelled();

    const bool stopped_by_sink = outcome.code == CURLE_WRITE_ERROR && exchange.stopped_by_sink;
    if (outcome.end != TransferOutcome::End::kCompleted || (outcome.code != CURLE_OK && !stopped_by_sink)) {
      const RequestError error = transfer_failure(outcome, exchange, silence, curl, url);
      // Only a failure of the network before any response arrived is tried again: a body under way
      // cannot be replayed, and a refused address or an oversized answer would fail the same way.
      const bool retried_kind = error.kind() != RequestError::Kind::kOther;
      if (retried_kind && exchange.response.status == 0 && retries_left > 0) {
        --retries_left;
        wait_before_retry(backoff_before_retry(++retry_number, retry_.backoff_factor));
        continue;
      }
      throw error;
    }
    if (is_retried_status(exchange.response.status) && retries_left > 0) {
      const std::optional<std::chrono::milliseconds> asked = retry_after(exchange.response);
      if (!asked || *asked <= retry_.longest_retry_after) {
        --retries_left;
        ++retry_number;
        wait_before_retry(asked.value_or(backoff_before_retry(retry_number, retry_.backoff_factor)));
        continue;
      }
    }
    if (exchange.response.reason.empty())
      exchange.response.reason = standard_reason(exchange.response.status);
    return std::move(exchange.response);
  }
}

std::string http_status_message(const HttpResponse& response) {
  const char* side = response.status < 500 ? "Client" : "Server";
  return std::to_string(response.status) + " " + side + " Error: " + response.reason +
         " for url: " + response.url;
}

}  // namespace quorvel
