#pragma once

// A scripted chat-completions server on 127.0.0.1 for tests of anything that talks to the model.
//
//   ScriptedChatServer server;
//   server.enqueue(Reply::tool_calls(Json::array({tool_call("c1", "read_file", {{"file_name", "a"}})})));
//   server.enqueue(Reply::status(503, {{"Retry-After", "1"}}));
//   server.enqueue(Reply::sse_pieces({"你好", "，世界"}));
//   server.enqueue(Reply::sse_raw({"data: {\"choices\":[]}\r", "\n\r\n", "data: [DONE]\r\n\r\n"}));
//   server.enqueue(Reply::sse_pieces({"a", "b"}).stall_after(2, std::chrono::hours(1)));
//   ... point the client at server.url() ...
//   EXPECT_EQ(server.requests()[0].json()["model"], "deepseek-chat");
//
// A validator, when set, looks at every request first and may answer it itself (a refusal, the
// models list) without taking a scripted reply: `deepseek_v4_validator` checks what DeepSeek's V4
// API checks. `Reply::sse_deltas` streams whole deltas (thinking, tool-call pieces) as a service does.
//
// Every request, on any path, takes the next reply from the queue; an empty queue answers 500 with
// "no scripted reply left". Every request is recorded before its reply is sent, whatever that reply
// does. Connections are HTTP/1.1 keep-alive, so a pooling client reuses them: compare
// `RecordedRequest::remote_port` values or `connection_count()` to see it. Beware that libcurl
// silently sends a request again on a new connection when a reused one closes without a byte of
// response, so `Reply::drop()` on a reused connection takes the next reply as well.
//
// A reply goes out as a head (status line and headers, one network write) followed by body writes:
// one write for a whole body, one write per element (framed as one HTTP chunk) for a stream, the
// exact bytes for `Reply::wire`. `stall_after(n, …)` and `on_write` count those body writes from 1;
// `stall_after(0, …)` stalls between the head and the first body write. `Reply::sse_pieces` writes,
// in order: the role chunk, one chunk per piece, the finish chunk, the usage chunk, "data: [DONE]".
//
// Every stall ends when the server is destroyed, and so does every blocked read or write; only an
// `on_write` callback that never returns can keep the destructor waiting.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/json.h"

namespace quorvel::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One scripted answer to one request. Factories pick the body; the modifiers change how it is sent.
class Reply {
 public:
  // Returns the next body write, or nothing once the body is complete.
  using WriteSource = std::function<std::optional<std::string>()>;
  // Runs on the server thread after each body write, given the number of body writes done so far;
  // the next write waits until it returns.
  using WriteHook = std::function<void(std::size_t writes_done)>;

  // 200 with a whole chat.completion whose first choice holds `assistant_message`; the finish reason
  // is "tool_calls" when the message carries tool calls, else "stop".
  static Reply message(Json assistant_message);
  // An assistant message with this content.
  static Reply text(std::string content);
  // An assistant message with these tool calls (see `tool_call`) and this content.
  static Reply tool_calls(Json calls, Json content = nullptr);
  static Reply json(Json body, int status = 200);
  // The body exactly as given; only the framing headers are added to `headers`.
  static Reply raw(int status, std::string body, Headers headers = {});
  // A JSON error object naming the status, e.g. status(429, {{"Retry-After", "1"}}).
  static Reply status(int code, Headers headers = {});

  // A well-formed stream, as a real server sends it: a role chunk with "content": null, one chunk
  // per piece, a finish chunk with an empty delta, a usage chunk with no choices, "data: [DONE]".
  static Reply sse_pieces(std::vector<std::string> pieces);
  // A 200 event stream whose body is exactly these writes, each sent and flushed on its own with
  // `write_pause` (20 ms unless changed) between them, so the client reads them separately.
  static Reply sse_raw(std::vector<std::string> writes);
  // A 200 event stream whose body writes come from `next_write` while they are sent, never held
  // whole in memory.
  static Reply sse_generator(WriteSource next_write);
  // A stream of these deltas: the role chunk, one chunk per delta, the finish chunk (with
  // `finish_reason`), a usage chunk with `usage` when it is not null, "data: [DONE]".
  static Reply sse_deltas(std::vector<Json> deltas, std::string finish_reason = "stop", Json usage = nullptr);
  // Like sse_pieces with `count` copies of `piece`, produced while sending in writes of about
  // 64 KiB: for large streams.
  static Reply sse_generated(std::size_t count, std::string piece);

  // Reads the request, then closes the connection without a byte of response.
  static Reply drop();
  // Sends exactly these writes, status line and headers included, then closes the connection:
  // for framing faults no other reply can produce.
  static Reply wire(std::vector<std::string> writes);

  // Closes the connection after the body writes without completing the body: a stream misses its
  // final chunk, a whole body is cut after its first half.
  Reply& then_drop();
  // Waits this long before the head.
  Reply& delay_headers(std::chrono::milliseconds delay);
  // Waits this long after `writes` body writes.
  Reply& stall_after(std::size_t writes, std::chrono::milliseconds stall);
  // The pause between two body writes.
  Reply& write_pause(std::chrono::milliseconds pause);
  Reply& on_write(WriteHook hook);
  // An extra response header, sent after the default ones.
  Reply& header(std::string name, std::string value);

 private:
  friend class ReplySender;

  enum class Framing { sized, chunked, wire, none };
  struct Stall {
    std::size_t after_writes = 0;
    std::chrono::milliseconds duration{0};
  };

  Reply(Framing framing, int status_code, Headers headers);

  Framing framing_;
  int status_code_;
  Headers headers_;
  std::string sized_body_;
  WriteSource body_writes_;
  bool drop_after_body_ = false;
  std::chrono::milliseconds header_delay_{0};
  std::optional<Stall> stall_;
  std::chrono::milliseconds write_pause_{0};
  WriteHook write_hook_;
};

// One tool call of an assistant message. An object or array `arguments` is sent as its JSON text; a
// string is sent as it stands, so a test can script malformed arguments.
Json tool_call(std::string id, std::string name, const Json& arguments);
// One chat.completion.chunk with a single choice holding `delta`.
Json stream_chunk(Json delta, Json finish_reason = nullptr);
// "data: " + the payload's JSON text + a blank line.
std::string sse_event(const Json& payload);

struct RecordedRequest {
  std::string method;
  std::string path;  // the request target as sent, query included
  Headers headers;   // in arrival order, names as sent
  std::string body;  // decoded from chunked transfer encoding when the client used it
  std::uint16_t remote_port = 0;

  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON; throws when it is not JSON.
  Json json() const;
};

class ScriptedChatServer {
 public:
  // Answers a request itself (its reply is sent, the queue is left alone) or lets it through.
  using Validator = std::function<std::optional<Reply>(const RecordedRequest& request)>;

  // Binds 127.0.0.1 on a free port and serves on its own threads.
  ScriptedChatServer();
  ~ScriptedChatServer();
  ScriptedChatServer(const ScriptedChatServer&) = delete;
  ScriptedChatServer& operator=(const ScriptedChatServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}/v1/chat/completions"
  std::string url() const;

  // Replies are taken one per request, in the order given.
  void enqueue(Reply reply);
  std::size_t replies_left() const;
  void set_validator(Validator validator);

  std::vector<RecordedRequest> requests() const;
  // TCP connections accepted so far.
  std::size_t connection_count() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// What DeepSeek's V4 API refuses, with its own error bodies (api-docs.deepseek.com: error_codes,
// guides/thinking_mode, quick_start/pricing): a key other than `key` (401 "Authentication Fails"),
// an empty balance (402 "Insufficient Balance"), a model other than the V4 ones, the retired
// deepseek-chat and deepseek-reasoner included (400 "Model Not Exist"), and, with thinking on (the
// default when no switch is sent), an assistant message with tool calls that lacks its
// reasoning_content (400). GET …/models lists the V4 models.
struct DeepSeekV4Rules {
  std::string key;
  bool balance_empty = false;
};
ScriptedChatServer::Validator deepseek_v4_validator(DeepSeekV4Rules rules);

// A model with a window of `window` tokens that refuses a longer request (its messages and tools plus
// "max_tokens") with the body its family's server sends: OpenAI's and DeepSeek's 400
// "context_length_exceeded" naming the window, llama.cpp's "exceed_context_size_error" with "n_ctx",
// Moonshot's "Your request exceeded model token limit: N", the Messages API's "prompt is too long: N
// tokens > W maximum" (or, counting the reply's room, "input length and `max_tokens` exceed context
// limit: P + R > W"). It counts four ASCII characters or one
// other character a token, plus three a message. Other requests go through; `refusals` counts the
// refused ones and `largest` the largest request let through.
enum class WindowFamily { openai, llama_cpp, moonshot, anthropic };
struct ContextWindowRules {
  std::int64_t window = 8'192;
  WindowFamily family = WindowFamily::openai;
  std::shared_ptr<std::atomic<int>> refusals = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> largest = std::make_shared<std::atomic<std::int64_t>>(0);
};
ScriptedChatServer::Validator context_window_validator(ContextWindowRules rules);
// The tokens `context_window_validator` counts for a request body.
std::int64_t counted_request_tokens(const Json& body);

// What a local server or a router says of the models it serves, answered on the paths its
// documentation gives; every other request goes on to `next` (or the queue). llama.cpp's server
// (tools/server/README): GET /props with "default_generation_settings": {"n_ctx": …} and the
// top-level "n_ctx" of older builds. Ollama (docs/api.md): POST /api/show {"model": name} with
// "parameters" (the Modelfile's lines, "num_ctx 8192" among them) and "model_info"
// ("general.architecture", "<arch>.context_length"); 400 {"error": "model is required"} without a
// model, 404 {"error": "model 'x' not found"} for one it lacks. OpenRouter (api-reference/list-models)
// and vLLM (its OpenAI-compatible server): GET …/models, {"data": [{"id", "context_length" /
// "max_model_len", …}]}. `asked` counts the requests answered here.
struct ServiceMetadataRules {
  std::optional<Json> props;
  std::map<std::string, Json> ollama_models;
  std::optional<Json> models;
  std::chrono::milliseconds delay{0};
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
};
ScriptedChatServer::Validator service_metadata_validator(ServiceMetadataRules rules,
                                                         ScriptedChatServer::Validator next = {});
// llama.cpp's /props as a server started with `-c n_ctx` and one slot answers it.
Json llama_cpp_props(std::int64_t n_ctx);
// Ollama's /api/show of a llama model trained for `context_length`, with `num_ctx` among its
// parameters when given.
Json ollama_show(std::int64_t context_length, std::optional<std::int64_t> num_ctx = std::nullopt);

// What a chat-completions service checks of the user messages' parts (platform.openai.com:
// api-reference/chat/create, guides/images-vision; DeepSeek's answer to a part it does not take): a
// user message member beyond role, content and name (400 "Additional properties are not allowed
// ('attachments' was unexpected)"), a part other than text and image_url, an image_url whose url is
// no data URL of PNG, JPEG, GIF or WebP with valid base64 (400 "invalid_image_format"), a decoded
// image over `max_image_bytes` (400 "image_too_large"); a model not among `seeing_models` refuses every
// image part ("unknown variant `image_url`, expected `text`"). Other requests go on to `next`.
struct ImageInputRules {
  std::vector<std::string> seeing_models;
  std::size_t max_image_bytes = 20'000'000;
};
ScriptedChatServer::Validator image_input_validator(ImageInputRules rules,
                                                    ScriptedChatServer::Validator next = {});

inline constexpr const char* kReasoningNotPassedBack =
    "The reasoning_content in the thinking mode must be passed back to the API.";

}  // namespace quorvel::testing
