#include "support/scripted_chat_server.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "core/util/ascii.h"
#include "core/util/base64.h"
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

namespace {

Reply openai_error(const std::string& message, const std::string& code, const std::string& param) {
  return Reply::json(
      {{"error",
        {{"message", message}, {"type", "invalid_request_error"}, {"param", param}, {"code", code}}}},
      400);
}

// What is wrong with one image part, or nothing.
std::optional<Reply> image_part_problem(const Json& part, const ImageInputRules& rules,
                                        const std::string& where) {
  const Json image_url = part.value("image_url", Json());
  if (!image_url.is_object() || !image_url.value("url", Json()).is_string())
    return openai_error("Missing required parameter: '" + where + ".image_url.url'.",
                        "missing_required_parameter", where + ".image_url.url");
  const std::string& url = image_url["url"].get_ref<const std::string&>();
  static const char* const kFormats[] = {"png", "jpeg", "gif", "webp"};
  const std::string kUnsupported =
      "You uploaded an unsupported image. Please make sure your image has of one the following formats: "
      "['png', 'jpeg', 'gif', 'webp'].";
  const std::size_t marker = url.find(";base64,");
  if (!url.starts_with("data:image/") || marker == std::string::npos)
    return openai_error(kUnsupported, "invalid_image_format", where + ".image_url.url");
  const std::string format = url.substr(11, marker - 11);
  if (std::find(std::begin(kFormats), std::end(kFormats), format) == std::end(kFormats))
    return openai_error(kUnsupported, "invalid_image_format", where + ".image_url.url");
  std::string decoded;
  try {
    decoded = base64_decode(std::string_view(url).substr(marker + 8));
  } catch (const std::invalid_argument&) {
    return openai_error("Invalid base64 image_url.", "invalid_image_url", where + ".image_url.url");
  }
  if (decoded.size() > rules.max_image_bytes)
    return openai_error("Image too large: the image is " + std::to_string(decoded.size()) +
                            " bytes, the largest allowed is " + std::to_string(rules.max_image_bytes) +
                            " bytes.",
                        "image_too_large", where + ".image_url.url");
  return std::nullopt;
}

}  // namespace

ScriptedChatServer::Validator image_input_validator(ImageInputRules rules,
                                                    ScriptedChatServer::Validator next) {
  return [rules = std::move(rules),
          next = std::move(next)](const RecordedRequest& request) -> std::optional<Reply> {
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
      const std::string model =
          body.value("model", Json("")).is_string() ? body["model"].get<std::string>() : "";
      const bool sees = std::find(rules.seeing_models.begin(), rules.seeing_models.end(), model) !=
                        rules.seeing_models.end();
      const Json& messages = body["messages"];
      for (std::size_t i = 0; i < messages.size(); ++i) {
        const Json& message = messages[i];
        if (!message.is_object() || message.value("role", Json()) != "user") continue;
        const std::string where = "messages[" + std::to_string(i) + "]";
        for (const auto& [name, value] : message.items()) {
          if (name != "role" && name != "content" && name != "name")
            return openai_error(
                "Additional properties are not allowed ('" + name + "' was unexpected) - '" + where + "'",
                "invalid_request_error", where);
        }
        const Json& content = message.value("content", Json());
        if (!content.is_array()) continue;
        for (std::size_t p = 0; p < content.size(); ++p) {
          const Json& part = content[p];
          const std::string type = part.is_object() ? part.value("type", "") : "";
          const std::string part_where = where + ".content[" + std::to_string(p) + "]";
          if (type == "text" && part.value("text", Json()).is_string()) continue;
          if (type == "image_url" && !sees)
            return deepseek_error(400,
                                  "Failed to deserialize the JSON body into the target type: " + where +
                                      ": unknown variant `image_url`, expected `text`",
                                  "invalid_request_error");
          if (type == "image_url") {
            if (std::optional<Reply> problem = image_part_problem(part, rules, part_where)) return problem;
            continue;
          }
          return openai_error("Invalid value: '" + type + "'. Supported values are: 'text', 'image_url'.",
                              "invalid_value", part_where + ".type");
        }
      }
    }
    return next ? next(request) : std::nullopt;
  };
}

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

namespace {

std::int64_t counted_text_tokens(const Json& value) {
  if (value.is_string()) {
    std::int64_t ascii = 0;
    std::int64_t other = 0;
    for (const char byte : value.get_ref<const std::string&>()) {
      const auto code = static_cast<unsigned char>(byte);
      if (code < 0x80)
        ++ascii;
      else if (code >= 0xC0)
        ++other;
    }
    return (ascii + 3) / 4 + other;
  }
  std::int64_t tokens = 0;
  if (value.is_object()) {
    for (const auto& [name, member] : value.items())
      tokens += counted_text_tokens(name) + counted_text_tokens(member);
  } else if (value.is_array()) {
    for (const Json& member : value) tokens += counted_text_tokens(member);
  }
  return tokens;
}

Reply window_refusal(const ContextWindowRules& rules, std::int64_t prompt, std::int64_t completion) {
  const std::int64_t asked = prompt + completion;
  switch (rules.family) {
    case WindowFamily::llama_cpp:
      return Reply::json({{"error",
                           {{"code", 400},
                            {"message", "the request exceeds the available context size, try increasing it"},
                            {"type", "exceed_context_size_error"},
                            {"n_prompt_tokens", prompt},
                            {"n_ctx", rules.window}}}},
                         400);
    case WindowFamily::moonshot:
      return Reply::json({{"error",
                           {{"message", "Invalid request: Your request exceeded model token limit: " +
                                            std::to_string(rules.window)},
                            {"type", "invalid_request_error"}}}},
                         400);
    case WindowFamily::anthropic: {
      const std::string message =
          prompt > rules.window
              ? "prompt is too long: " + std::to_string(prompt) + " tokens > " +
                    std::to_string(rules.window) + " maximum"
              : "input length and `max_tokens` exceed context limit: " + std::to_string(prompt) + " + " +
                    std::to_string(completion) + " > " + std::to_string(rules.window) +
                    ", decrease input length or `max_tokens` and try again";
      return Reply::json(
          {{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", message}}}}, 400);
    }
    case WindowFamily::openai:
      break;
  }
  return Reply::json(
      {{"error",
        {{"message", "This model's maximum context length is " + std::to_string(rules.window) +
                         " tokens. However, you requested " + std::to_string(asked) + " tokens (" +
                         std::to_string(prompt) + " in the messages, " + std::to_string(completion) +
                         " in the completion). Please reduce the length of the messages or completion."},
         {"type", "invalid_request_error"},
         {"param", "messages"},
         {"code", "context_length_exceeded"}}}},
      400);
}

}  // namespace

std::int64_t counted_request_tokens(const Json& body) {
  std::int64_t tokens = 0;
  if (body.contains("messages") && body["messages"].is_array()) {
    for (const Json& message : body["messages"]) tokens += 3 + counted_text_tokens(message);
  }
  if (body.contains("tools")) tokens += counted_text_tokens(body["tools"]);
  return tokens;
}

ScriptedChatServer::Validator context_window_validator(ContextWindowRules rules) {
  return [rules = std::move(rules)](const RecordedRequest& request) -> std::optional<Reply> {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    const std::int64_t prompt = counted_request_tokens(body);
    const std::int64_t completion = body.contains("max_tokens") && body["max_tokens"].is_number_integer()
                                        ? body["max_tokens"].get<std::int64_t>()
                                        : 0;
    if (prompt + completion > rules.window) {
      ++*rules.refusals;
      return window_refusal(rules, prompt, completion);
    }
    std::int64_t seen = rules.largest->load();
    while (prompt > seen && !rules.largest->compare_exchange_weak(seen, prompt)) {
    }
    return std::nullopt;
  };
}

ScriptedChatServer::Validator service_metadata_validator(ServiceMetadataRules rules,
                                                         ScriptedChatServer::Validator next) {
  return [rules = std::move(rules),
          next = std::move(next)](const RecordedRequest& request) -> std::optional<Reply> {
    const auto answered = [&rules](Reply reply) -> std::optional<Reply> {
      ++*rules.asked;
      if (rules.delay.count() > 0) reply.delay_headers(rules.delay);
      return reply;
    };
    const std::string path = request.path.substr(0, request.path.find('?'));
    if (rules.props && request.method == "GET" && path == "/props")
      return answered(Reply::json(*rules.props));
    if (!rules.ollama_models.empty() && request.method == "POST" && path == "/api/show") {
      const Json body = Json::parse(request.body, nullptr, false);
      const Json name = body.is_object() ? body.value("model", body.value("name", Json())) : Json();
      if (!name.is_string()) return answered(Reply::json({{"error", "model is required"}}, 400));
      const auto found = rules.ollama_models.find(name.get<std::string>());
      if (found == rules.ollama_models.end())
        return answered(Reply::json({{"error", "model '" + name.get<std::string>() + "' not found"}}, 404));
      return answered(Reply::json(found->second));
    }
    if (rules.models && request.method == "GET" && path.ends_with("/models"))
      return answered(Reply::json({{"object", "list"}, {"data", *rules.models}}));
    return next ? next(request) : std::nullopt;
  };
}

Json llama_cpp_props(std::int64_t n_ctx) {
  return {{"default_generation_settings",
           {{"id", 0}, {"id_task", -1}, {"n_ctx", n_ctx}, {"speculative", false}, {"is_processing", false}}},
          {"total_slots", 1},
          {"model_path", "/models/qwen2.5-7b-instruct-q4_k_m.gguf"},
          {"chat_template", "{{ messages }}"},
          {"modalities", {{"vision", false}, {"audio", false}}},
          {"build_info", "b5000-0123abc"}};
}

Json ollama_show(std::int64_t context_length, std::optional<std::int64_t> num_ctx) {
  std::string parameters =
      "stop                           \"<|start_header_id|>\"\n"
      "stop                           \"<|eot_id|>\"";
  if (num_ctx) parameters += "\nnum_ctx                        " + std::to_string(*num_ctx);
  return {{"modelfile", "# Modelfile generated by \"ollama show\"\nFROM llama3.2\n"},
          {"parameters", parameters},
          {"template", "{{ .Prompt }}"},
          {"details",
           {{"parent_model", ""},
            {"format", "gguf"},
            {"family", "llama"},
            {"families", Json::array({"llama"})},
            {"parameter_size", "3.2B"},
            {"quantization_level", "Q4_K_M"}}},
          {"model_info",
           {{"general.architecture", "llama"},
            {"general.parameter_count", 3212749888LL},
            {"llama.attention.head_count", 24},
            {"llama.context_length", context_length},
            {"llama.embedding_length", 3072}}},
          {"capabilities", Json::array({"completion", "tools"})}};
}

}  // namespace quorvel::testing
