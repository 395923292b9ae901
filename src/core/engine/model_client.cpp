#include "core/engine/model_client.h"

#include <re2/re2.h>

#include <exception>
#include <optional>

#include "core/engine/context_window.h"
#include "core/engine/service_error.h"
#include "core/platform/curl_transfer.h"
#include "core/util/python_repr.h"
#include "core/util/utf8.h"
#include "core/wire/plain_json.h"
#include "core/wire/reply_limits.h"
#include "core/wire/sse_reader.h"

namespace quorvel {

namespace {

constexpr const char* kInterruptedSuffix = "\n\n[已中断]";

// The service refused a retired model name as unknown and a successor can answer: not a failure yet.
struct RetiredModelRefused {};

// Why the request cannot go out as configured, told to the user; nothing when it can. libcurl would
// take an address without a scheme for "http://" and send the key in clear text, and a line break in
// the key would end the header early.
std::optional<std::string> refusal_of(const std::string& url, const std::string& key) {
  // The checks run from the most specific message to the most general: parse_url sees only http
  // and https addresses, so its failure points at the rest of the address.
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
  // The explicit length 3 keeps the NUL in the searched set; a view made from the bare literal
  // would end before it.
  if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return "API 密钥含有回车、换行或空字符，无法放入请求头，请在设置中重新填写";
  }
  return std::nullopt;
}

}  // namespace

ModelClient::ModelClient(ModelEndpoint endpoint, LogCallback log, CancellationToken cancellation,
                         ModelClientOptions options)
    : endpoint_(std::move(endpoint)),
      refusal_(refusal_of(endpoint_.api_url, endpoint_.api_key)),
      wire_(make_model_wire(endpoint_)),
      log_(std::move(log)),
      cancellation_(std::move(cancellation)),
      options_(options),
      session_(_create_session()) {}

ModelClient::~ModelClient() {
  _close_session();
}

// Read timeouts are not fixed here but passed with each post, so one session serves both whole
// answers and streams.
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
  // Compiled once, on first use. The tags come with a full-width or an ASCII bar, each in an
  // opening and a closing form. Only the tags go, the text between them stays:
  // "<|DSML|a>x</|DSML|a>" becomes "x". A tag still lacking its ">" does not match.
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
  return wire_->request_body(messages, tools, use_tools, stream, settings);
}

int ModelClient::reply_room(const RequestSettings& settings) const {
  return wire_->reply_room(settings);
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
  if (refusal_) fail(RequestError(RequestError::Kind::kOther, *refusal_));
  const std::map<std::string, std::string> headers = wire_->headers();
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
    const std::string body =
        wire_->request_text(request.messages, request.tools, request.use_tools, request.stream, settings);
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
    std::optional<Json> plain = parse_plain_json(text);
    parsed = plain ? std::move(*plain) : Json::parse(text);
  } catch (const Json::exception& error) {  // a syntax error, a number out of range, a lone surrogate
    parsed = Json::parse(with_lone_surrogates_replaced(text), nullptr, false);
    if (parsed.is_discarded()) {
      // The library's report can stop inside a character of the text it quotes.
      fail(RequestError(RequestError::Kind::kOther,
                        "响应不是有效的 JSON: " + utf8::sanitized(std::string(error.what()))));
    }
  }
  return wire_->read_reply(std::move(parsed), log_);
}

ModelReply ModelClient::read_stream(const std::string& body, const ModelRequest& request,
                                    const std::string& model) {
  using Clock = std::chrono::steady_clock;
  std::string text;
  const std::unique_ptr<WireStream> stream = wire_->open_stream();
  std::optional<Clock::time_point> first_thought;
  Clock::time_point last_thought;
  std::optional<std::string> failure;
  std::exception_ptr callback_error;
  StreamPieces pieces;
  // The pieces of one read arrived together: the read's time, taken at its first thought, stands for
  // each of them, so a thought costs no clock reading of its own.
  std::optional<Clock::time_point> read_time;
  pieces.reasoning = [&](const std::string&, const std::string& piece) {
    if (!read_time) read_time = Clock::now();
    last_thought = *read_time;
    if (!first_thought) first_thought = last_thought;
    if (request.reasoning_piece) request.reasoning_piece(piece);
  };
  pieces.answer = [&](std::string&& piece, bool even_empty) {
    if (piece.find("DSML") != std::string::npos) piece = clean_dsml_text(std::move(piece));
    text += piece;
    if (request.answer_piece && (even_empty || !piece.empty())) request.answer_piece(piece);
  };
  SseLineSplitter splitter([&](std::string_view line) {
    // The blank line after each event says nothing to either wire.
    if (line.empty()) return true;
    if (cancellation_.cancelled()) return false;
    try {
      switch (stream->line(line, pieces)) {
        case WireStream::Step::go_on:
          return true;
        case WireStream::Step::end:
          return false;
        case WireStream::Step::failed:
          failure = stream->failure();
          return false;
      }
    } catch (...) {
      // The reader runs inside the HTTP library's callback: carry the error out instead of through it.
      callback_error = std::current_exception();
      return false;
    }
    return true;
  });
  try {
    post(
        body, options_.stream_read_timeout,
        [&](std::string_view bytes) {
          read_time.reset();
          return splitter.feed(bytes);
        },
        model);
    splitter.finish();
  } catch (const RequestCancelled&) {
    // What arrived before the abort is kept and marked below.
  }
  if (callback_error) std::rethrow_exception(callback_error);
  // Servers report overload and rate limits inside a 200 stream as an error object.
  if (failure) fail(RequestError(RequestError::Kind::kOther, *failure));
  stream->finish(pieces);
  text = clean_dsml_text(std::move(text));
  if (cancellation_.cancelled()) text += kInterruptedSuffix;
  ModelReply reply = stream->reply(std::move(text));
  if (first_thought)
    reply.reasoning_time =
        std::chrono::duration_cast<std::chrono::milliseconds>(last_thought - *first_thought);
  return reply;
}

}  // namespace quorvel
