#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/util/cancellation.h"

namespace quorvel {

// A failed exchange with the chat-completions service, sorted the way the service's failures are
// reported to the user.
class RequestError : public std::runtime_error {
 public:
  enum class Kind { kTimeout, kConnection, kOther };
  RequestError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The turn that asked for the exchange was aborted: nothing to report, the answer is not wanted.
class RequestCancelled : public std::runtime_error {
 public:
  RequestCancelled() : std::runtime_error("请求已中断") {}
};

// A reply body beyond this, whole or streamed, fails the request instead of growing memory without
// bound (a stream's line or text is never larger than its body).
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;

struct HttpTimeouts {
  std::chrono::milliseconds connect{10'000};
  // The longest wait for any data from the server; not a limit on the whole exchange.
  std::chrono::milliseconds read{60'000};
};

struct RetryPolicy {
  int total = 3;
  // Waits before retries are 0, 2 × factor, 4 × factor seconds.
  double backoff_factor = 1.0;
  // A longer Retry-After makes the status final: the user sees the server's answer instead of a
  // turn frozen for an hour.
  std::chrono::milliseconds longest_retry_after{60'000};
};

struct HttpResponse {
  long status = 0;
  std::string reason;
  std::string url;                             // after redirects
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // empty when the body went to a sink
};

// Receives the body of a successful response as it arrives; returns false to stop reading.
using BodySink = std::function<bool(std::string_view bytes)>;

// A pooled HTTP client: connections stay open and are reused by the requests that follow.
// One request at a time.
class HttpSession {
 public:
  HttpSession(RetryPolicy retry, std::chrono::milliseconds connect_timeout);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // POSTs `body` with the retry policy. A response with a status of 400 or more is returned with its
  // body collected; a successful one streams into `sink` when one is given. Transport failures throw
  // RequestError. A stop asked by the sink is not a failure. Once `cancellation` is cancelled, the
  // transfer or back-off wait under way ends at once with RequestCancelled.
  HttpResponse post(const std::string& url, const std::map<std::string, std::string>& headers,
                    const std::string& body, std::chrono::milliseconds read_timeout,
                    const CancellationToken& cancellation, const BodySink& sink = {});

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  RetryPolicy retry_;
  std::chrono::milliseconds connect_timeout_;
};

// "503 Server Error: Service Unavailable for url: {url}", the way HTTP status failures read.
std::string http_status_message(const HttpResponse& response);

}  // namespace quorvel
