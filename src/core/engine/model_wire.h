#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/config/model_endpoint.h"
#include "core/config/model_options.h"
#include "core/engine/model_reply.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/wire/conversation_messages.h"
#include "core/wire/wire_format.h"

namespace quorvel {

// How one request asks the model: the model id sent and whether it thinks.
struct RequestSettings {
  std::string model;
  ThinkingMode thinking = ThinkingMode::off;
  ReasoningEffort effort = ReasoningEffort::high;
};

// What a stream's reader hands the model client as pieces arrive: thinking in the member the service
// named it, answer text (with whether an empty piece still goes to the caller).
struct StreamPieces {
  std::function<void(const std::string& member, const std::string& piece)> reasoning;
  std::function<void(std::string&& piece, bool even_empty)> answer;
};

// One streamed reply being read.
class WireStream {
 public:
  enum class Step { go_on, end, failed };
  virtual ~WireStream() = default;
  // One line of the body (without its line end).
  virtual Step line(std::string_view line, const StreamPieces& out) = 0;
  // Why the stream failed, after Step::failed.
  virtual const std::string& failure() const = 0;
  // The body ended or was cut: whatever was held back goes out now.
  virtual void finish(const StreamPieces& out) = 0;
  // The reply of the stream with the answer text the client put together.
  virtual ModelReply reply(std::string content) const = 0;
};

// What one request format owns: the body, the headers that carry the key, a whole reply's reading
// and a stream's decoding. The model client keeps the session, retries, refusals, cancellation and
// logging, the same for every format. Histories go in and come out as ConversationMessages.
class ModelWire {
 public:
  virtual ~ModelWire() = default;
  virtual WireFormat format() const = 0;
  virtual Json request_body(const ConversationMessages& messages, const Json& tools, bool use_tools,
                            bool stream, const RequestSettings& settings) const = 0;
  // The text of that body as it is sent. A wire may keep what it wrote for the requests before, since
  // those of a tool loop only add to the history.
  virtual std::string request_text(const ConversationMessages& messages, const Json& tools, bool use_tools,
                                   bool stream, const RequestSettings& settings);
  // The one-token request that checks a connection with the endpoint's model.
  virtual Json probe_body() const = 0;
  // The room a request asks for its reply ("max_tokens"), which the window must keep free.
  virtual int reply_room(const RequestSettings& settings) const = 0;
  // The headers of a request to this endpoint: its key and what else the service requires.
  virtual std::map<std::string, std::string> headers() const = 0;
  // The reply in a whole response's parsed body. `log` hears of a body it cannot read.
  virtual ModelReply read_reply(Json parsed, const LogCallback& log) const = 0;
  virtual std::unique_ptr<WireStream> open_stream() const = 0;
};

// The wire the endpoint's URL asks for (wire_for_url).
std::unique_ptr<ModelWire> make_model_wire(const ModelEndpoint& endpoint);
std::unique_ptr<ModelWire> make_model_wire(const ModelEndpoint& endpoint, WireFormat format);

}  // namespace quorvel
