#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// A request that could not be completed: a refused address or header, no connection, a time-out,
// too many redirects, a body too large to hold. Error statuses are responses, not failures.
class WebRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How many silence limits a whole call may last when it sets no limit of its own.
inline constexpr int kTotalTimeoutFactor = 4;

struct WebRequest {
  std::string method = "GET";
  // Only http and https are ever fetched, on every hop of a redirect chain.
  std::string url;
  // Sent after the client's defaults; a header of the same name, in any letter case, replaces the
  // default. Names and values that would break the header block are refused.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds connect_timeout{30'000};
  // The longest silence while waiting for data, not a limit on the whole exchange.
  std::chrono::milliseconds read_timeout{30'000};
  // The limit on the whole call, redirects included; unset: kTotalTimeoutFactor × read_timeout.
  std::optional<std::chrono::milliseconds> total_timeout;
  int max_redirects = 30;
  // Beyond this the response is a failure rather than a reason to exhaust memory.
  std::size_t max_body_bytes = std::size_t{256} << 20;
};

struct WebResponse {
  long status = 0;
  std::string reason;
  std::string url;                             // of the last response, after redirects
  std::map<std::string, std::string> headers;  // names in lower case; repeated ones joined by ", "
  std::string body;                            // raw bytes, content coding already undone

  // The charset parameter of Content-Type, if any.
  std::optional<std::string> charset() const;
  // The body as UTF-8 text: read in the response's charset, or as UTF-8 without one; bytes that do
  // not decode become U+FFFD.
  std::string text() const;
};

// Sends one request on a connection of its own: nothing is reused from or kept for another call,
// no cookie outlives the call, nothing is retried. Redirects are followed the way browsers do. The
// abort of the turn that runs it (current_cancellation()) ends it at once. Throws WebRequestError.
WebResponse perform_web_request(const WebRequest& request);

// "404 Client Error: Not Found for url: {url}", the way an error status reads as a failure.
std::string status_failure_message(const WebResponse& response);

}  // namespace quorvel
