#include <cstdio>

#include "core/util/ascii.h"
#include "support/reply_sender.h"
#include "support/scripted_chat_server.h"

namespace quorvel::testing {
namespace {

using std::chrono::milliseconds;

constexpr const char* kCompletionId = "chatcmpl-scripted";
constexpr const char* kModel = "scripted-model";
constexpr std::int64_t kCreated = 1700000000;
constexpr milliseconds kRawWritePause{20};
constexpr std::size_t kGeneratedWriteBytes = 64 * 1024;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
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
      return "Scripted Status";
  }
}

Headers json_headers() {
  return {{"Content-Type", "application/json"}};
}
Headers event_stream_headers() {
  return {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
}

Reply::WriteSource writes_from(std::vector<std::string> writes) {
  return [writes = std::move(writes), next = std::size_t{0}]() mutable -> std::optional<std::string> {
    if (next == writes.size()) return std::nullopt;
    return std::move(writes[next++]);
  };
}

std::string role_event() {
  return sse_event(stream_chunk({{"role", "assistant"}, {"content", nullptr}}));
}
std::string piece_event(const std::string& piece) {
  return sse_event(stream_chunk({{"content", piece}}));
}

// Finish chunk, usage chunk and the end marker, as a real server closes a stream.
std::vector<std::string> closing_events(std::size_t completion_tokens) {
  Json usage_chunk = stream_chunk(Json::object());
  usage_chunk["choices"] = Json::array();
  usage_chunk["usage"] = {
      {"completion_tokens", completion_tokens}, {"prompt_tokens", 0}, {"total_tokens", completion_tokens}};
  return {sse_event(stream_chunk(Json::object(), "stop")), sse_event(usage_chunk), "data: [DONE]\n\n"};
}

// Produces a long stream a batch at a time, so its size never sits in memory.
class GeneratedStream {
 public:
  GeneratedStream(std::size_t count, const std::string& piece)
      : remaining_(count), piece_event_(piece_event(piece)) {
    for (const std::string& event : closing_events(count)) closing_ += event;
  }

  std::optional<std::string> operator()() {
    if (finished_) return std::nullopt;
    std::string batch;
    if (!started_) batch = role_event();
    started_ = true;
    while (remaining_ > 0 && batch.size() < kGeneratedWriteBytes) {
      batch += piece_event_;
      --remaining_;
    }
    if (remaining_ == 0) {
      batch += closing_;
      finished_ = true;
    }
    return batch;
  }

 private:
  std::size_t remaining_;
  std::string piece_event_;
  std::string closing_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace

Reply::Reply(Framing framing, int status_code, Headers headers)
    : framing_(framing), status_code_(status_code), headers_(std::move(headers)) {}

Reply Reply::message(Json assistant_message) {
  const bool has_tool_calls =
      assistant_message.contains("tool_calls") && !assistant_message["tool_calls"].empty();
  Json choice = {{"index", 0},
                 {"message", std::move(assistant_message)},
                 {"finish_reason", has_tool_calls ? "tool_calls" : "stop"}};
  return json({{"id", kCompletionId},
               {"object", "chat.completion"},
               {"created", kCreated},
               {"model", kModel},
               {"choices", Json::array({std::move(choice)})},
               {"usage", {{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}}}});
}

Reply Reply::text(std::string content) {
  return message({{"role", "assistant"}, {"content", std::move(content)}});
}

Reply Reply::tool_calls(Json calls, Json content) {
  return message({{"role", "assistant"}, {"content", std::move(content)}, {"tool_calls", std::move(calls)}});
}

Reply Reply::json(Json body, int status) {
  Reply reply(Framing::sized, status, json_headers());
  reply.sized_body_ = to_json_text(body);
  return reply;
}

Reply Reply::raw(int status, std::string body, Headers headers) {
  Reply reply(Framing::sized, status, std::move(headers));
  reply.sized_body_ = std::move(body);
  return reply;
}

Reply Reply::status(int code, Headers headers) {
  Reply reply =
      json({{"error",
             {{"code", code}, {"message", std::string(reason_phrase(code))}, {"type", "scripted_error"}}}},
           code);
  for (auto& [name, value] : headers) reply.header(std::move(name), std::move(value));
  return reply;
}

Reply Reply::sse_pieces(std::vector<std::string> pieces) {
  std::vector<std::string> writes{role_event()};
  for (const std::string& piece : pieces) writes.push_back(piece_event(piece));
  for (std::string& event : closing_events(pieces.size())) writes.push_back(std::move(event));
  return sse_generator(writes_from(std::move(writes)));
}

Reply Reply::sse_deltas(std::vector<Json> deltas, std::string finish_reason, Json usage) {
  std::vector<std::string> writes{role_event()};
  for (Json& delta : deltas) writes.push_back(sse_event(stream_chunk(std::move(delta))));
  writes.push_back(sse_event(stream_chunk(Json::object(), std::move(finish_reason))));
  if (!usage.is_null()) {
    Json usage_chunk = stream_chunk(Json::object());
    usage_chunk["choices"] = Json::array();
    usage_chunk["usage"] = std::move(usage);
    writes.push_back(sse_event(usage_chunk));
  }
  writes.emplace_back("data: [DONE]\n\n");
  return sse_generator(writes_from(std::move(writes)));
}

Reply Reply::sse_raw(std::vector<std::string> writes) {
  Reply reply = sse_generator(writes_from(std::move(writes)));
  reply.write_pause_ = kRawWritePause;
  return reply;
}

Reply Reply::sse_generator(WriteSource next_write) {
  Reply reply(Framing::chunked, 200, event_stream_headers());
  reply.body_writes_ = std::move(next_write);
  return reply;
}

Reply Reply::sse_generated(std::size_t count, std::string piece) {
  return sse_generator(GeneratedStream(count, piece));
}

Reply Reply::drop() {
  return Reply(Framing::none, 0, {});
}

Reply Reply::wire(std::vector<std::string> writes) {
  Reply reply(Framing::wire, 0, {});
  reply.body_writes_ = writes_from(std::move(writes));
  return reply;
}

Reply& Reply::then_drop() {
  drop_after_body_ = true;
  return *this;
}

Reply& Reply::delay_headers(milliseconds delay) {
  header_delay_ = delay;
  return *this;
}

Reply& Reply::stall_after(std::size_t writes, milliseconds stall) {
  stall_ = Stall{writes, stall};
  return *this;
}

Reply& Reply::write_pause(milliseconds pause) {
  write_pause_ = pause;
  return *this;
}

Reply& Reply::on_write(WriteHook hook) {
  write_hook_ = std::move(hook);
  return *this;
}

Reply& Reply::header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Json tool_call(std::string id, std::string name, const Json& arguments) {
  return {{"id", std::move(id)},
          {"type", "function"},
          {"function",
           {{"name", std::move(name)},
            {"arguments", arguments.is_string() ? arguments.get<std::string>() : to_json_text(arguments)}}}};
}

Json stream_chunk(Json delta, Json finish_reason) {
  return {{"id", kCompletionId},
          {"object", "chat.completion.chunk"},
          {"created", kCreated},
          {"model", kModel},
          {"choices",
           Json::array(
               {{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish_reason)}}})}};
}

std::string sse_event(const Json& payload) {
  return "data: " + to_json_text(payload) + "\n\n";
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

Json RecordedRequest::json() const {
  return Json::parse(body);
}

namespace {

std::string head_of(int status, const Headers& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

// One write of the body: in chunked framing its size line, the bytes and the line end, sent together
// without copying the bytes.
bool write_body_part(StreamSocket& socket, bool chunked, std::string_view bytes) {
  if (!chunked) return socket.write_all(bytes);
  char size[32];
  const int length = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return socket.write_all({std::string_view(size, static_cast<std::size_t>(length)), bytes, "\r\n"});
}

}  // namespace

bool ReplySender::send(Reply& reply, StreamSocket& socket, const StopSignal& stop, bool client_keeps_alive) {
  using Framing = Reply::Framing;
  if (reply.header_delay_.count() > 0 && !stop.sleep_for(reply.header_delay_)) return false;
  if (reply.framing_ == Framing::none) return false;

  std::size_t writes_done = 0;
  const auto stall_if_due = [&] {
    return !reply.stall_ || reply.stall_->after_writes != writes_done ||
           stop.sleep_for(reply.stall_->duration);
  };

  Reply::WriteSource body_writes = std::move(reply.body_writes_);
  if (reply.framing_ != Framing::wire) {
    Headers headers = reply.headers_;
    if (reply.framing_ == Framing::sized) {
      headers.emplace_back("Content-Length", std::to_string(reply.sized_body_.size()));
      std::string body = std::move(reply.sized_body_);
      if (reply.drop_after_body_) body.resize(body.size() / 2);
      body_writes = [body = std::move(body), sent = false]() mutable -> std::optional<std::string> {
        if (std::exchange(sent, true)) return std::nullopt;
        return std::move(body);
      };
    } else {
      headers.emplace_back("Transfer-Encoding", "chunked");
    }
    if (!client_keeps_alive) headers.emplace_back("Connection", "close");
    if (!socket.write_all(head_of(reply.status_code_, headers))) return false;
  }
  if (!stall_if_due()) return false;

  while (std::optional<std::string> next = body_writes()) {
    if (writes_done > 0 && reply.write_pause_.count() > 0 && !stop.sleep_for(reply.write_pause_))
      return false;
    // An empty chunk would end the body, so an empty scripted write sends nothing.
    if (!write_body_part(socket, reply.framing_ == Framing::chunked && !next->empty(), *next)) return false;
    ++writes_done;
    if (reply.write_hook_) reply.write_hook_(writes_done);
    if (!stall_if_due()) return false;
  }

  if (reply.framing_ == Framing::wire || reply.drop_after_body_) return false;
  if (reply.framing_ == Framing::chunked && !socket.write_all("0\r\n\r\n")) return false;
  return client_keeps_alive;
}

}  // namespace quorvel::testing
