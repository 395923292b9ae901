#include "support/scripted_chat_server.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "core/util/ascii.h"
#include "support/http_request_reader.h"
#include "support/loopback_socket.h"
#include "support/reply_sender.h"

namespace quorvel::testing {
namespace {

Reply queue_exhausted_reply() {
  return Reply::json(
      {{"error", {{"code", 500}, {"message", "no scripted reply left"}, {"type", "server_error"}}}}, 500);
}

bool asks_to_close(const RecordedRequest& request) {
  return ascii_iequals(request.header("Connection").value_or(""), "close");
}

// A connection's thread, with the flag that lets the acceptor join it once it is done.
struct ConnectionThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

class ScriptedChatServer::Impl {
 public:
  Impl() : listener_(stop_), acceptor_([this] { accept_connections(); }) {}

  ~Impl() {
    stop_.raise();
    acceptor_.join();
  }

  std::uint16_t port() const { return listener_.port(); }

  void enqueue(Reply reply) {
    const std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }

  void set_validator(Validator validator) {
    const std::lock_guard lock(mutex_);
    validator_ = std::move(validator);
  }

  std::size_t replies_left() const {
    const std::lock_guard lock(mutex_);
    return replies_.size();
  }

  std::vector<RecordedRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

  std::size_t connection_count() const { return connection_count_.load(); }

 private:
  void accept_connections() {
    std::list<ConnectionThread> connections;
    while (auto accepted = listener_.accept_next()) {
      ++connection_count_;
      connections.remove_if([](ConnectionThread& connection) {
        if (!connection.done->load()) return false;
        connection.thread.join();
        return true;
      });
      ConnectionThread& connection = connections.emplace_back();
      connection.thread =
          std::thread([this, accepted = std::move(*accepted), done = connection.done]() mutable {
            serve(StreamSocket(std::move(accepted.fd), stop_), accepted.remote_port);
            done->store(true);
          });
    }
    for (ConnectionThread& connection : connections) connection.thread.join();
  }

  void serve(StreamSocket socket, std::uint16_t remote_port) {
    HttpRequestReader reader(socket);
    bool keep_open = true;
    while (keep_open) {
      std::optional<RecordedRequest> request = reader.next();
      if (!request) return;
      request->remote_port = remote_port;
      const bool client_keeps_alive = !asks_to_close(*request);
      Reply reply = take_reply_for(std::move(*request));
      keep_open = ReplySender::send(reply, socket, stop_, client_keeps_alive);
    }
  }

  Reply take_reply_for(RecordedRequest request) {
    const std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    if (validator_) {
      if (std::optional<Reply> answer = validator_(requests_.back())) return std::move(*answer);
    }
    if (replies_.empty()) return queue_exhausted_reply();
    Reply reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

  StopSignal stop_;
  ListeningSocket listener_;
  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<RecordedRequest> requests_;
  Validator validator_;
  std::atomic<std::size_t> connection_count_{0};
  std::thread acceptor_;  // last, so it starts once everything it uses exists
};

ScriptedChatServer::ScriptedChatServer() : impl_(std::make_unique<Impl>()) {}
ScriptedChatServer::~ScriptedChatServer() = default;

std::uint16_t ScriptedChatServer::port() const {
  return impl_->port();
}

std::string ScriptedChatServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/v1/chat/completions";
}

void ScriptedChatServer::enqueue(Reply reply) {
  impl_->enqueue(std::move(reply));
}
void ScriptedChatServer::set_validator(Validator validator) {
  impl_->set_validator(std::move(validator));
}
std::size_t ScriptedChatServer::replies_left() const {
  return impl_->replies_left();
}
std::vector<RecordedRequest> ScriptedChatServer::requests() const {
  return impl_->requests();
}
std::size_t ScriptedChatServer::connection_count() const {
  return impl_->connection_count();
}

namespace {

Reply deepseek_error(int status, const std::string& message, const std::string& type) {
  return Reply::json(
      {{"error",
        {{"message", message}, {"type", type}, {"param", nullptr}, {"code", "invalid_request_error"}}}},
      status);
}

bool thinking_on(const Json& body) {
  if (!body.contains("thinking")) return true;
  const Json& thinking = body["thinking"];
  return !(thinking.is_object() && thinking.value("type", Json()) == "disabled");
}

}  // namespace

ScriptedChatServer::Validator deepseek_v4_validator(DeepSeekV4Rules rules) {
  return [rules = std::move(rules)](const RecordedRequest& request) -> std::optional<Reply> {
    static const char* const kModels[] = {"deepseek-v4-flash", "deepseek-v4-pro"};
    const std::string sent = request.header("Authorization").value_or("");
    if (sent != "Bearer " + rules.key) {
      const std::string tail = sent.size() > 4 ? sent.substr(sent.size() - 4) : "";
      return deepseek_error(401, "Authentication Fails, Your api key: ****" + tail + " is invalid",
                            "authentication_error");
    }
    if (request.method == "GET" && request.path.ends_with("/models")) {
      Json data = Json::array();
      for (const char* model : kModels)
        data.push_back({{"id", model}, {"object", "model"}, {"owned_by", "deepseek"}});
      return Reply::json({{"object", "list"}, {"data", std::move(data)}});
    }
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object())
      return deepseek_error(400, "Failed to deserialize the JSON body", "invalid_request_error");
    if (rules.balance_empty) return deepseek_error(402, "Insufficient Balance", "unknown_error");
    const std::string model =
        body.value("model", Json("")).is_string() ? body["model"].get<std::string>() : "";
    if (std::find(std::begin(kModels), std::end(kModels), model) == std::end(kModels))
      return deepseek_error(400, "Model Not Exist", "invalid_request_error");
    if (thinking_on(body) && body.contains("messages")) {
      for (const Json& message : body["messages"]) {
        const bool calls =
            message.is_object() && message.contains("tool_calls") && !message["tool_calls"].empty();
        const bool kept = message.is_object() && message.contains("reasoning_content") &&
                          message["reasoning_content"].is_string();
        if (calls && !kept) return deepseek_error(400, kReasoningNotPassedBack, "invalid_request_error");
      }
    }
    return std::nullopt;
  };
}

}  // namespace quorvel::testing
