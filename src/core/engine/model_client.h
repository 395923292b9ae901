#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/config/model_endpoint.h"
#include "core/platform/http_session.h"
#include "core/util/cancellation.h"
#include "core/util/json.h"
#include "core/util/log.h"

namespace quorvel {

// The first choice of a whole response has no "message".
class ResponseStructureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using StreamCallback = std::function<void(const std::string& piece)>;

struct ModelClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds read_timeout{60'000};
  std::chrono::milliseconds stream_read_timeout{120'000};
  RetryPolicy retry;
};

// Talks to the chat-completions service: builds the request, posts it through the pooled session
// with the retry policy, reads a whole answer or a stream, and cleans the vendor's DSML markup.
// Transport failures are logged, the session is renewed, and the error is raised. Cancelling the
// turn's token ends a request or back-off wait under way at once: a whole answer then raises
// RequestCancelled, a stream returns what arrived, marked as interrupted.
class ModelClient {
 public:
  ModelClient(ModelEndpoint endpoint, LogCallback log, CancellationToken cancellation,
              ModelClientOptions options = {});
  ~ModelClient();
  ModelClient(const ModelClient&) = delete;
  ModelClient& operator=(const ModelClient&) = delete;

  // Returns the assistant message. Streams when a callback is given; `tools` is offered when
  // `use_tools` is set and it is not empty.
  Json send_request(const Json& messages, const Json& tools, bool use_tools = true, bool stream = false,
                    const StreamCallback& stream_callback = {});

  std::unique_ptr<HttpSession> _create_session() const;
  void _close_session();
  void _reset_session();

  // Removes DSML tags from a text; any other value is returned as it is.
  static Json _clean_dsml_tags(const Json& content);
  static std::string clean_dsml_text(std::string text);

  Json build_request_body(const Json& messages, const Json& tools, bool use_tools, bool stream) const;

 private:
  Json read_whole_response(const std::string& body);
  Json read_stream(const std::string& body, const StreamCallback& stream_callback);
  HttpResponse post(const std::string& body, std::chrono::milliseconds read_timeout, const BodySink& sink);
  [[noreturn]] void fail(const RequestError& error);

  ModelEndpoint endpoint_;
  LogCallback log_;
  CancellationToken cancellation_;
  ModelClientOptions options_;
  std::unique_ptr<HttpSession> session_;
};

}  // namespace quorvel
