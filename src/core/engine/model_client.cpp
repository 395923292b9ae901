/*
 * Builds a chat request as JSON, posts it through an owned HTTP session and reduces the reply to a
 * single assistant message. send_request hands the body to one of two readers: one parses a
 * complete document, the other gathers text pieces from an event stream and passes each to the
 * callback. Both send through post, where a refused address or key, a transport error or an HTTP
 * error status ends in fail, which logs, renews the session and throws. Since post dereferences
 * the session, a request after _close_session needs _reset_session first.
 */
#include "core/engine/model_client.h"

#include <re2/re2.h>

#include <exception>
#include <optional>

#include "core/engine/reply_limits.h"
#include "core/engine/sse_reader.h"
#include "core/platform/curl_transfer.h"
#include "core/util/python_repr.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

// Becomes part of the returned content itself, so whoever stores the message stores this mark with
// it.
constexpr const char* kInterruptedSuffix = "\n\n[已中断]";
constexpr const char* kUnparsableResponse = "无法解析响应";

Json assistant_message(const std::string& content) {
  return {{"role", "assistant"}, {"content", content}};
}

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

// session_ is declared after options_ and so initialised after it, which _create_session relies on
// when it reads the retry policy and connect timeout.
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
  Json body = {
      {"model", endpoint_.model_name}, {"messages", messages}, {"temperature", 0.7}, {"max_tokens", 2000}};
  // With no tools to offer both keys are left out, rather than sending an empty list.
  if (use_tools && tools.is_array() && !tools.empty()) {
    body["tools"] = tools;
    body["tool_choice"] = "auto";
  }
  if (stream) body["stream"] = true;
  return body;
}

// Every path renews the session before throwing, so the next request does not reuse the one that
// failed. Timeout and connection errors are thrown with the logged prefix in their text.
void ModelClient::fail(const RequestError& error) {
  const auto write = [this](const std::string& message, const char* level) {
    if (log_) log_(message, level);
  };
  switch (error.kind()) {
    case RequestError::Kind::kTimeout: {
      const std::string message = std::string("❌ API 请求超时: ") + error.what();
      write(message, level::kError);
      write("💡 提示: 网络连接可能不稳定，请检查网络或稍后重试", level::kInfo);
      _reset_session();
      throw RequestError(RequestError::Kind::kTimeout, message);
    }
    case RequestError::Kind::kConnection: {
      const std::string message = std::string("❌ API 连接错误: ") + error.what();
      write(message, level::kError);
      write("💡 提示: 无法连接到服务器，请检查网络连接", level::kInfo);
      _reset_session();
      throw RequestError(RequestError::Kind::kConnection, message);
    }
    case RequestError::Kind::kOther:
      break;
  }
  write(std::string("❌ API 请求失败: ") + error.what(), level::kError);
  _reset_session();
  // Here the prefix goes to the log alone; the caller gets the error's own text.
  throw error;
}

HttpResponse ModelClient::post(const std::string& body, std::chrono::milliseconds read_timeout,
                               const BodySink& sink) {
  if (const std::optional<std::string> refusal = refusal_of(endpoint_.api_url, endpoint_.api_key)) {
    fail(RequestError(RequestError::Kind::kOther, *refusal));
  }
  const std::map<std::string, std::string> headers = {{"Content-Type", "application/json"},
                                                      {"Authorization", "Bearer " + endpoint_.api_key}};
  // Declared outside the try block because it is used after it; fail never returns, so past the
  // handler the response is filled.
  HttpResponse response;
  try {
    response = session_->post(endpoint_.api_url, headers, body, read_timeout, cancellation_, sink);
  } catch (const RequestError& error) {
    fail(error);
  }
  // A 503 the session hands back turns into a kOther error here, so the readers need no status
  // check of their own.
  if (response.status >= 400) fail(RequestError(RequestError::Kind::kOther, http_status_message(response)));
  return response;
}

Json ModelClient::send_request(const Json& messages, const Json& tools, bool use_tools, bool stream,
                               const StreamCallback& stream_callback) {
  const std::string body = to_json_text(build_request_body(messages, tools, use_tools, stream));
  if (stream && stream_callback) return read_stream(body, stream_callback);
  return read_whole_response(body);
}

Json ModelClient::read_whole_response(const std::string& body) {
  const HttpResponse response = post(body, options_.read_timeout, {});
  // Everything below copies and prints the document recursively.
  if (nests_deeper_than(response.body, kMaxReplyNesting))
    fail(RequestError(RequestError::Kind::kOther, too_deep_reason()));
  Json parsed;
  try {
    // The parser rejects invalid UTF-8, so the bytes are sanitized first; one damaged character
    // then does not cost the whole answer.
    parsed = Json::parse(utf8::sanitized(response.body));
  } catch (const Json::exception& error) {  // a syntax error, or a number out of range
    // The library's report can stop inside a character of the text it quotes.
    fail(RequestError(RequestError::Kind::kOther,
                      "响应不是有效的 JSON: " + utf8::sanitized(std::string(error.what()))));
  }
  // Two shapes are accepted: choices[0].message, or a top-level "message" when "choices" is
  // absent, empty or not an array. A non-empty "choices" decides alone:
  // {"choices":[{}],"message":{}} throws.
  std::optional<Json> message;
  if (parsed.is_object()) {
    const auto choices = parsed.find("choices");
    if (choices != parsed.end() && choices->is_array() && !choices->empty()) {
      const Json& first = choices->front();
      if (!first.is_object() || !first.contains("message")) {
        const std::string error = "响应的第一个选项缺少 'message' 字段";
        if (log_) log_("❌ 响应解析失败: " + error, level::kError);
        // Thrown directly, not through fail: the exchange itself succeeded, so the session is
        // kept.
        throw ResponseStructureError(error);
      }
      message = first["message"];
    } else if (parsed.contains("message")) {
      message = parsed["message"];
    }
  }
  // A message that is not an object (null included) would poison every later request of the history.
  if (!message || !message->is_object()) {
    if (log_) log_("⚠️ 意外的响应格式: " + python_repr(parsed), level::kWarning);
    return assistant_message(kUnparsableResponse);
  }
  // The contains test matters because operator[] on a missing key would insert a null "content".
  // Other fields are returned as they came.
  if (!message->empty() && message->contains("content")) {
    (*message)["content"] = _clean_dsml_tags((*message)["content"]);
  }
  return *message;
}

Json ModelClient::read_stream(const std::string& body, const StreamCallback& stream_callback) {
  std::string text;
  std::optional<std::string> failure;
  std::exception_ptr callback_error;
  // Returning false asks the splitter to stop. The reason is left in failure, callback_error or
  // the token, and is looked at once the transfer has ended.
  SseLineSplitter splitter([&](std::string_view line) {
    if (cancellation_.cancelled()) return false;
    if (line.empty()) return true;
    StreamEvent event = parse_stream_line(line);
    switch (event.kind) {
      case StreamEvent::Kind::kIgnored:
        return true;
      case StreamEvent::Kind::kDone:
        return false;
      case StreamEvent::Kind::kError:
        failure = std::move(event.text);
        return false;
      case StreamEvent::Kind::kPiece:
        break;
    }
    const std::string piece = clean_dsml_text(std::move(event.text));
    text += piece;
    try {
      stream_callback(piece);
    } catch (...) {
      // The reader runs inside the HTTP library's callback: carry the error out instead of through it.
      callback_error = std::current_exception();
      return false;
    }
    return true;
  });
  try {
    post(body, options_.stream_read_timeout, [&](std::string_view bytes) { return splitter.feed(bytes); });
    splitter.finish();
  } catch (const RequestCancelled&) {
    // What arrived before the abort is kept and marked below.
  }
  // Rethrown with its original type and without fail, since an error in the callback says nothing
  // about the connection.
  if (callback_error) std::rethrow_exception(callback_error);
  // Servers report overload and rate limits inside a 200 stream as an error object.
  if (failure) fail(RequestError(RequestError::Kind::kOther, *failure));
  // A tag split over two pieces, such as "<|DSML|" and "a>", is matched only in the joined text,
  // so the returned message can be shorter than the pieces the callback received.
  text = clean_dsml_text(std::move(text));
  // Added after the cleaning and decided by the token alone: an abort before the first piece gives
  // a message holding just the mark.
  if (cancellation_.cancelled()) text += kInterruptedSuffix;
  return assistant_message(text);
}

}  // namespace quorvel
