// The model client on any reply body, served from loopback as a real server would send it: the first
// byte picks a whole answer or a stream and how many writes are cut off the front of a stream, the
// next bytes give their sizes, and the rest is the body; its bit 4 asks with thinking on, so a stream is
// read whole (thinking, tool-call deltas, other members). The client returns an assistant message that
// writes as JSON, or fails the request with one of its own errors, which never hold the key.

#include <httplib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/model_client.h"
#include "core/platform/http_session.h"
#include "fuzz_check.h"

using namespace quorvel;

namespace {

struct ScriptedReply {
  std::string body;
  bool stream = false;
  std::vector<std::size_t> write_sizes;  // a stream's writes, in bytes; the rest goes in one
};

// Answers every POST with the reply set last, as one body or as a chunked event stream.
class LoopbackReplyServer {
 public:
  LoopbackReplyServer() {
    server_.Post(".*", [this](const httplib::Request&, httplib::Response& response) { answer(response); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop has started would be lost, and the join would wait forever.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~LoopbackReplyServer() {
    server_.stop();
    thread_.join();
  }
  LoopbackReplyServer(const LoopbackReplyServer&) = delete;
  LoopbackReplyServer& operator=(const LoopbackReplyServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }

  void set_reply(ScriptedReply reply) {
    const std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }

 private:
  void answer(httplib::Response& response) {
    ScriptedReply reply;
    {
      const std::lock_guard lock(mutex_);
      reply = reply_;
    }
    if (!reply.stream) {
      response.set_content(reply.body, "application/json");
      return;
    }
    std::vector<std::string> writes;
    std::size_t at = 0;
    for (const std::size_t size : reply.write_sizes) {
      if (at >= reply.body.size()) break;
      writes.push_back(reply.body.substr(at, size));
      at += size;
    }
    if (at < reply.body.size()) writes.push_back(reply.body.substr(at));
    response.set_chunked_content_provider(
        "text/event-stream",
        [writes = std::move(writes), next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          if (next == writes.size()) {
            sink.done();
            return true;
          }
          const std::string& piece = writes[next++];
          return piece.empty() || sink.write(piece.data(), piece.size());
        });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  ScriptedReply reply_;
};

ModelClientOptions quick_options() {
  ModelClientOptions options;
  options.connect_timeout = std::chrono::milliseconds(5'000);
  options.read_timeout = std::chrono::milliseconds(5'000);
  options.stream_read_timeout = std::chrono::milliseconds(5'000);
  options.retry = RetryPolicy{0, 0.0};
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static LoopbackReplyServer server;
  // Every text the client logs or raises is shown to the user, so it is held to UTF-8 as well.
  static ModelClient client(
      {"sk-fuzz", server.url(), "fuzz-model"},
      [](const std::string& message, const std::string&) {
        fuzz::require_utf8(message, "log lines are UTF-8");
      },
      CancellationToken(), quick_options());
  if (size == 0) return 0;

  // Byte 0: bit 0 a stream, bits 1-3 the number of cut writes, bit 4 thinking; then one byte per write size.
  ScriptedReply reply;
  reply.stream = (data[0] & 1) != 0;
  const std::size_t cuts = std::min<std::size_t>((data[0] >> 1) % 8, size - 1);
  reply.write_sizes.assign(data + 1, data + 1 + cuts);
  reply.body.assign(fuzz::as_text(data + 1 + cuts, size - 1 - cuts));
  const bool stream = reply.stream;
  const ThinkingMode thinking = (data[0] & 0x10) != 0 ? ThinkingMode::on : ThinkingMode::off;
  server.set_reply(std::move(reply));

  const Json messages = Json::array({{{"role", "user"}, {"content", "你好"}}});
  const Json tools = Json::array();
  std::string streamed;
  std::string thought;
  try {
    ModelRequest request{messages, tools, true, stream, thinking};
    request.answer_piece = [&streamed](const std::string& piece) { streamed += piece; };
    request.reasoning_piece = [&thought](const std::string& piece) { thought += piece; };
    const ModelReply answer = client.request(request);
    const Json& message = answer.message;
    fuzz::require(message.is_object(), "the answer is a message object");
    fuzz::require_utf8(to_json_text(message), "the message writes as UTF-8 JSON");
    fuzz::require_utf8(streamed, "streamed pieces are UTF-8");
    fuzz::require_utf8(thought, "thinking pieces are UTF-8");
    fuzz::require_utf8(answer.reasoning, "the thinking is UTF-8");
  } catch (const RequestError& error) {
    fuzz::require_utf8(error.what(), "request errors are UTF-8");
    fuzz::require(std::string(error.what()).find("sk-fuzz") == std::string::npos,
                  "errors never show the key");
  } catch (const ResponseStructureError& error) {
    fuzz::require_utf8(error.what(), "structure errors are UTF-8");
  }
  return 0;
}
