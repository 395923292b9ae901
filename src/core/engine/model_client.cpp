#include "core/engine/model_client.h"

#include <re2/re2.h>

#include <exception>
#include <optional>

#include "core/engine/context_window.h"
#include "core/engine/service_error.h"
#include "core/engine/service_profiles.h"
#include "core/platform/curl_transfer.h"
#include "core/util/python_repr.h"
#include "core/util/utf8.h"
#include "core/wire/reply_limits.h"
#include "core/wire/sse_reader.h"

namespace quorvel {

namespace {

constexpr const char* kInterruptedSuffix = "\n\n[已中断]";
constexpr const char* kUnparsableResponse = "无法解析响应";
constexpr int kMaxTokens = 2000;

// The service refused a retired model name as unknown and a successor can answer: not a failure yet.
struct RetiredModelRefused {};

std::string first_choice_finish_reason(const Json& parsed) {
  if (!parsed.is_object() || !parsed.contains("choices") || !parsed["choices"].is_array() ||
      parsed["choices"].empty() || !parsed["choices"].front().is_object())
    return {};
  const Json& finish = parsed["choices"].front().value("finish_reason", Json());
  return finish.is_string() ? finish.get<std::string>() : std::string();
}

Json assistant_message(const std::string& content) {
  return {{"role", "assistant"}, {"content", content}};
}

// Why the request cannot go out as configured, told to the user; nothing when it can. libcurl would
// take an address without a scheme for "http://" and send the key in clear text, and a line break in
// the key would end the header early.
std::optional<std::string> refusal_of(const std::string& url, const std::string& key) {
  if (url.empty()) return "API 地址为空，请在设置中填写以 http:// 或 https:// 开头的完整地址";
  const std::string scheme = url_scheme(url);
  if (scheme.empty()) {
    return "API 地址缺少 http:// 或 https:// 开头，请求未发送: " + python_quote(url);
  }
  if (scheme != "http" && scheme != "https") {
    return "API 地址的协议 " + python_quote(scheme) +
           " 不受支持，只能使用 http:// 或 https://: " + python_quote(url);
  }
  if (!parse_url(url)) return "API 地址格式无效，请求未发送: " + python_quote(url);
  if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return "API 密钥含有回车、换行或空字符，无法放入请求头，请在设置中重新填写";
  }
  return std::nullopt;
}

}  // namespace

ModelClient::ModelClient(ModelEndpoint endpoint, LogCallback log, CancellationToken cancellation,
                         ModelClientOptions options)
    : endpoint_(std::move(endpoint)),
      log_(std::move(log)),
      cancellation_(std::move(cancellation)),
      options_(options),
      session_(_create_session()) {}

ModelClient::~ModelClient() {
  _close_session();
}

std::unique_ptr<HttpSession> ModelClient::_create_session() const {
  return std::make_unique<HttpSession>(options_.retry, options_.connect_timeout);
}

void ModelClient::_close_session() {
  session_.reset();
}

void ModelClient::_reset_session() {
  if (log_) log_("🔄 重置网络连接...", level::kInfo);
  _close_session();
  session_ = _create_session();
  if (log_) log_("✅ 网络连接已重置", level::kSuccess);
}

std::string ModelClient::clean_dsml_text(std::string text) {
  // Most answers carry no markup at all; skip the four passes for them.
  if (text.find("DSML") == std::string::npos) return text;
  static const RE2 kPatterns[] = {
      RE2("<｜DSML｜[^>]*>"),
      RE2("</｜DSML｜[^>]*>"),
      RE2("<\\|DSML\\|[^>]*>"),
      RE2("</\\|DSML\\|[^>]*>"),
  };
  for (const RE2& pattern : kPatterns) RE2::GlobalReplace(&text, pattern, "");
  return text;
}

Json ModelClient::_clean_dsml_tags(const Json& content) {
  if (!content.is_string()) return content;
  return clean_dsml_text(content.get<std::string>());
}

Json ModelClient::build_request_body(const Json& messages, const Json& tools, bool use_tools,
                                     bool stream) const {
  return build_request_body(messages, tools, use_tools, stream,
                            settings_for(ThinkingMode::off, ReasoningEffort::high));
}

Json ModelClient::build_request_body(const Json& messages, const Json& tools, bool use_tools, bool stream,
                                     const RequestSettings& settings) const {
  const bool offers_tools = use_tools && tools.is_array() && !tools.empty();
  Json body = body_skeleton(offers_tools, stream, settings);
  body["messages"] = messages;
  if (offers_tools) body["tools"] = tools;
  return body;
}

Json ModelClient::body_skeleton(bool offers_tools, bool stream, const RequestSettings& settings) const {
  const ServiceProfile& profile = service_profile_for(endpoint_.api_url, settings.model);
  Json body = {{"model", settings.model},
               {"messages", nullptr},
               {"temperature", 0.7},
               {"max_tokens", reply_room(settings)}};
  if (offers_tools) {
    body["tools"] = nullptr;
    body["tool_choice"] = "auto";
  }
  if (stream) body["stream"] = true;
  const Json switch_members = thinking_members(profile, settings.thinking, settings.effort);
  for (const auto& [name, value] : switch_members.items()) body[name] = value;
  if (stream && settings.thinking != ThinkingMode::off && profile.stream_usage)
    body["stream_options"] = {{"include_usage", true}};
  return body;
}

int ModelClient::reply_room(const RequestSettings& settings) const {
  if (settings.thinking == ThinkingMode::off) return kMaxTokens;
  return service_profile_for(endpoint_.api_url, settings.model).thinking_max_tokens;
}

RequestSettings ModelClient::settings_for(ThinkingMode thinking, ReasoningEffort effort) const {
  RequestSettings settings{endpoint_.model_name, thinking, effort};
  if (!options_.substitution) return settings;
  if (const std::optional<Successor> successor = options_.substitution->replacement_for(settings.model)) {
    settings.model = successor->model;
    settings.thinking = successor->thinking ? ThinkingMode::on : ThinkingMode::off;
  }
  return settings;
}

void ModelClient::fail(const RequestError& error) {
  const auto write = [this](const std::string& message, const char* level) {
    if (log_) log_(message, level);
  };
  const std::string what = without_key(error.what(), endpoint_.api_key);
  switch (error.kind()) {
    case RequestError::Kind::kTimeout: {
      const std::string message = "❌ API 请求超时: " + what;
      write(message, level::kError);
      write("💡 提示: 网络连接可能不稳定，请检查网络或稍后重试", level::kInfo);
      _reset_session();
      throw RequestError(RequestError::Kind::kTimeout, message);
    }
    case RequestError::Kind::kConnection: {
      const std::string message = "❌ API 连接错误: " + what;
      write(message, level::kError);
      write("💡 提示: 无法连接到服务器，请检查网络连接", level::kInfo);
      _reset_session();
      throw RequestError(RequestError::Kind::kConnection, message);
    }
    case RequestError::Kind::kOther:
      break;
  }
  write("❌ API 请求失败: " + what, level::kError);
  _reset_session();
  throw RequestError(RequestError::Kind::kOther, what);
}

HttpResponse ModelClient::post(const std::string& body, std::chrono::milliseconds read_timeout,
                               const BodySink& sink, const std::string& model) {
  if (const std::optional<std::string> refusal = refusal_of(endpoint_.api_url, endpoint_.api_key)) {
    fail(RequestError(RequestError::Kind::kOther, *refusal));
  }
  const std::map<std::string, std::string> headers = {{"Content-Type", "application/json"},
                                                      {"Authorization", "Bearer " + endpoint_.api_key}};
  HttpResponse response;
  try {
    response = session_->post(endpoint_.api_url, headers, body, read_timeout, cancellation_, sink);
  } catch (const RequestError& error) {
    fail(error);
  }
  if (response.status >= 400) {
    if (options_.substitution && successor_of(model) &&
        refuses_model_as_unknown(response.status, response.body))
      throw RetiredModelRefused{};
    if (raise_context_refusal_) {
      if (const std::optional<ContextRefusal> refusal = context_refusal_of(response.status, response.body))
        throw ContextWindowExceeded{refusal->window};
    }
    fail(RequestError(
        RequestError::Kind::kOther,
        http_status_message(response) + failure_explanation(response.status, response.body, model)));
  }
  return response;
}

Json ModelClient::send_request(const Json& messages, const Json& tools, bool use_tools, bool stream,
                               const StreamCallback& stream_callback) {
  ModelRequest plain{messages, tools, use_tools, stream && stream_callback};
  plain.answer_piece = stream_callback;
  return request(plain).message;
}

ModelReply ModelClient::request(const ModelRequest& request) {
  RequestSettings settings = settings_for(request.thinking, request.effort);
  std::optional<std::pair<std::string, std::string>> replaced;
  raise_context_refusal_ = request.raise_context_refusal;
  const struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{raise_context_refusal_};
  for (;;) {
    const bool offers_tools = request.use_tools && request.tools.is_array() && !request.tools.empty();
    const bool same_skeleton = skeleton_for_ && skeleton_for_->offers_tools == offers_tools &&
                               skeleton_for_->stream == request.stream &&
                               skeleton_for_->settings.model == settings.model &&
                               skeleton_for_->settings.thinking == settings.thinking &&
                               skeleton_for_->settings.effort == settings.effort;
    if (!same_skeleton) {
      skeleton_ = body_skeleton(offers_tools, request.stream, settings);
      skeleton_for_ = SkeletonFor{offers_tools, request.stream, settings};
    }
    const std::string body = body_writer_.write(skeleton_, request.messages, request.tools);
    try {
      ModelReply reply = request.stream ? read_stream(body, request, settings.model)
                                        : read_whole_response(body, settings.model);
      reply.replaced_model = std::move(replaced);
      return reply;
    } catch (const RetiredModelRefused&) {
      // Only a retired name is refused this way, and its successor has none: this runs once.
      const Successor successor = *successor_of(settings.model);
      options_.substitution->replace(settings.model, successor);
      if (log_) {
        log_("🔁 模型 " + settings.model + " 已停用，本次运行改用 " + successor.model +
                 (successor.thinking ? "（深度思考）" : ""),
             level::kWarning);
      }
      replaced.emplace(settings.model, successor.model);
      settings.model = successor.model;
      settings.thinking = successor.thinking ? ThinkingMode::on : ThinkingMode::off;
    }
  }
}

ModelReply ModelClient::read_whole_response(const std::string& body, const std::string& model) {
  const HttpResponse response = post(body, options_.read_timeout, {}, model);
  // Everything below copies and prints the document recursively.
  if (nests_deeper_than(response.body, kMaxReplyNesting))
    fail(RequestError(RequestError::Kind::kOther, too_deep_reason()));
  Json parsed;
  const std::string text = utf8::sanitized(response.body);
  try {
    parsed = Json::parse(text);
  } catch (const Json::exception& error) {  // a syntax error, a number out of range, a lone surrogate
    parsed = Json::parse(with_lone_surrogates_replaced(text), nullptr, false);
    if (parsed.is_discarded()) {
      // The library's report can stop inside a character of the text it quotes.
      fail(RequestError(RequestError::Kind::kOther,
                        "响应不是有效的 JSON: " + utf8::sanitized(std::string(error.what()))));
    }
  }
  std::optional<Json> message;
  if (parsed.is_object()) {
    const auto choices = parsed.find("choices");
    if (choices != parsed.end() && choices->is_array() && !choices->empty()) {
      const Json& first = choices->front();
      if (!first.is_object() || !first.contains("message")) {
        const std::string error = "响应的第一个选项缺少 'message' 字段";
        if (log_) log_("❌ 响应解析失败: " + error, level::kError);
        throw ResponseStructureError(error);
      }
      message = first["message"];
    } else if (parsed.contains("message")) {
      message = parsed["message"];
    }
  }
  ModelReply reply;
  // A message that is not an object (null included) would poison every later request of the history.
  if (!message || !message->is_object()) {
    if (log_) log_("⚠️ 意外的响应格式: " + python_repr(parsed), level::kWarning);
    reply.message = assistant_message(kUnparsableResponse);
    return reply;
  }
  if (!message->empty() && message->contains("content")) {
    const Json content = (*message)["content"];
    if (content.is_string()) {
      auto [reasoning, answer] = split_inline_thinking(content.get<std::string>());
      (*message)["content"] = clean_dsml_text(std::move(answer));
      // Added after the content is written: a new member moves the others.
      if (!reasoning.empty() && reasoning_of(*message).empty())
        (*message)[kInlineReasoningMember] = reasoning;
    } else {
      (*message)["content"] = _clean_dsml_tags(content);
    }
  }
  reply.reasoning = reasoning_of(*message);
  reply.message = std::move(*message);
  reply.finish_reason = first_choice_finish_reason(parsed);
  if (parsed.is_object() && parsed.contains("usage") && parsed["usage"].is_object())
    reply.usage = token_usage_from(parsed["usage"]);
  return reply;
}

ModelReply ModelClient::read_stream(const std::string& body, const ModelRequest& request,
                                    const std::string& model) {
  using Clock = std::chrono::steady_clock;
  std::string text;
  ReplyAssembler assembler;
  ThinkTagSplitter inline_thinking;
  ModelReply reply;
  std::optional<Clock::time_point> first_thought;
  Clock::time_point last_thought;
  std::optional<std::string> failure;
  std::exception_ptr callback_error;
  const auto think = [&](const std::string& member, const std::string& piece) {
    if (piece.empty()) return;
    last_thought = Clock::now();
    if (!first_thought) first_thought = last_thought;
    assembler.add_reasoning(member, piece);
    if (request.reasoning_piece) request.reasoning_piece(piece);
  };
  const auto answer = [&](std::string piece, bool even_empty) {
    piece = clean_dsml_text(std::move(piece));
    text += piece;
    if (request.answer_piece && (even_empty || !piece.empty())) request.answer_piece(piece);
  };
  SseLineSplitter splitter([&](std::string_view line) {
    if (cancellation_.cancelled()) return false;
    if (line.empty()) return true;
    StreamChunk chunk = parse_stream_chunk(line);
    switch (chunk.kind) {
      case StreamChunk::Kind::kIgnored:
        return true;
      case StreamChunk::Kind::kDone:
        return false;
      case StreamChunk::Kind::kError:
        failure = std::move(chunk.error);
        return false;
      case StreamChunk::Kind::kData:
        break;
    }
    try {
      if (chunk.reasoning) think(chunk.reasoning_member, *chunk.reasoning);
      if (chunk.content) {
        ThinkTagSplitter::Split split = inline_thinking.feed(*chunk.content);
        think(kInlineReasoningMember, split.reasoning);
        answer(std::move(split.answer), split.passed_through);
      }
      assembler.add_tool_call_deltas(chunk.tool_calls);
      assembler.add_delta_members(chunk.other_members);
    } catch (...) {
      // The reader runs inside the HTTP library's callback: carry the error out instead of through it.
      callback_error = std::current_exception();
      return false;
    }
    if (!chunk.finish_reason.empty()) reply.finish_reason = std::move(chunk.finish_reason);
    if (!chunk.usage.is_null()) reply.usage = token_usage_from(chunk.usage);
    return true;
  });
  try {
    post(
        body, options_.stream_read_timeout, [&](std::string_view bytes) { return splitter.feed(bytes); },
        model);
    splitter.finish();
  } catch (const RequestCancelled&) {
    // What arrived before the abort is kept and marked below.
  }
  if (callback_error) std::rethrow_exception(callback_error);
  // Servers report overload and rate limits inside a 200 stream as an error object.
  if (failure) fail(RequestError(RequestError::Kind::kOther, *failure));
  ThinkTagSplitter::Split rest = inline_thinking.finish();
  think(kInlineReasoningMember, rest.reasoning);
  answer(std::move(rest.answer), false);
  text = clean_dsml_text(std::move(text));
  if (cancellation_.cancelled()) text += kInterruptedSuffix;
  reply.message = assembler.message(std::move(text));
  reply.reasoning = assembler.reasoning();
  if (first_thought)
    reply.reasoning_time =
        std::chrono::duration_cast<std::chrono::milliseconds>(last_thought - *first_thought);
  return reply;
}

}  // namespace quorvel
