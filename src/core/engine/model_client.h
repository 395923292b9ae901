#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config/model_endpoint.h"
#include "core/config/model_options.h"
#include "core/engine/model_reply.h"
#include "core/engine/model_succession.h"
#include "core/engine/model_wire.h"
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

// The service refused the request as longer than the model's window. Raised instead of the usual
// failure only for a request that asked for it, which can shorten itself and go again.
struct ContextWindowExceeded {
  std::optional<std::int64_t> window;
};

using StreamCallback = std::function<void(const std::string& piece)>;

struct ModelClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds read_timeout{60'000};
  std::chrono::milliseconds stream_read_timeout{120'000};
  RetryPolicy retry;
  // Where a refused retired model name is remembered for the run; none: every refusal is an error.
  std::shared_ptr<ModelSubstitution> substitution{};
};

// One model request. Content pieces go to `answer_piece`, thinking to `reasoning_piece`, both as
// they arrive when streamed.
struct ModelRequest {
  const ConversationMessages& messages;
  const Json& tools;
  bool use_tools = true;
  bool stream = false;
  ThinkingMode thinking = ThinkingMode::off;
  ReasoningEffort effort = ReasoningEffort::high;
  StreamCallback answer_piece{};
  StreamCallback reasoning_piece{};
  // Raise ContextWindowExceeded, unlogged, when the service says the request is too long.
  bool raise_context_refusal = false;
};

// Talks to the model's service in the format its URL asks for (the wire: chat-completions or the
// Messages API): has the wire build the request, posts it through the pooled session with the retry
// policy, reads a whole answer or a stream through the wire, and cleans the vendor's DSML markup.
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
  // The same with the thinking switch, a stream read whole (thinking, tool calls) and what the reply
  // said beside its message. A model the service refuses as unknown whose name is retired is asked
  // again at once as its successor, which answers for it from then on (see ModelSubstitution).
  ModelReply request(const ModelRequest& request);
  // The model and thinking a request asks for, after any substitution of a retired name.
  RequestSettings settings_for(ThinkingMode thinking, ReasoningEffort effort) const;
  // The "max_tokens" such a request asks for: room the window must keep for the reply.
  int reply_room(const RequestSettings& settings) const;

  std::unique_ptr<HttpSession> _create_session() const;
  void _close_session();
  void _reset_session();

  // Removes DSML tags from a text; any other value is returned as it is.
  static Json _clean_dsml_tags(const Json& content);
  static std::string clean_dsml_text(std::string text);

  Json build_request_body(const Json& messages, const Json& tools, bool use_tools, bool stream) const;
  Json build_request_body(const Json& messages, const Json& tools, bool use_tools, bool stream,
                          const RequestSettings& settings) const;

 private:
  ModelReply read_whole_response(const std::string& body, const std::string& model);
  ModelReply read_stream(const std::string& body, const ModelRequest& request, const std::string& model);
  HttpResponse post(const std::string& body, std::chrono::milliseconds read_timeout, const BodySink& sink,
                    const std::string& model);
  [[noreturn]] void fail(const RequestError& error);

  ModelEndpoint endpoint_;
  // Why no request can go out as configured; found once, as the endpoint never changes.
  std::optional<std::string> refusal_;
  std::unique_ptr<ModelWire> wire_;
  LogCallback log_;
  CancellationToken cancellation_;
  ModelClientOptions options_;
  std::unique_ptr<HttpSession> session_;
  // Whether the request under way raises ContextWindowExceeded; set for one request at a time.
  bool raise_context_refusal_ = false;
};

}  // namespace quorvel
