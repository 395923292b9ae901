#include "core/mcp/mcp_http_exchange.h"

#include <utility>

#include "core/mcp/mcp_transport.h"
#include "core/platform/curl_transfer.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"
#include "core/wire/reply_limits.h"

namespace quorvel {

namespace {

// Enough of a refused answer's body to say why; the rest is not read.
constexpr std::size_t kBodyHeadBytes = 4096;
// How much of a refused answer's text the user sees.
constexpr std::size_t kShownBodyCodePoints = 200;

std::string media_type(const std::string& content_type) {
  return ascii_lower(trim_http_space(std::string_view(content_type).substr(0, content_type.find(';'))));
}

// The error message of a JSON-RPC error body, the way the servers refuse requests; empty otherwise.
std::string json_rpc_error_message(const std::string& body) {
  const Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object()) return {};
  const auto error = parsed.find("error");
  if (error == parsed.end() || !error->is_object()) return {};
  const auto message = error->find("message");
  return message != error->end() && message->is_string() ? message->get<std::string>() : std::string();
}

std::string too_large_text() {
  return "MCP 服务器的消息超过 " + std::to_string(kMaxMcpHttpMessageBytes >> 20) + " MiB，已停止读取";
}

}  // namespace

McpHttpExchange::McpHttpExchange(Request request, std::chrono::milliseconds connect_timeout, MessageSink sink)
    : request_(std::move(request)),
      sink_(std::move(sink)),
      curl_(McpError("无法创建 HTTP 客户端")),
      events_([this](SseEvent event) { return take_event(std::move(event)); }, kMaxMcpHttpMessageBytes) {
  CURL* const curl = curl_.get();
  curl_.start(request_.url, connect_timeout);
  for (const std::string& line : request_.header_lines) header_list_.append(line);
  // A large message would otherwise wait for a "100 Continue" that many servers never send.
  header_list_.append("Expect:");
  switch (request_.method) {
    case Method::kPost:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      break;
    case Method::kGet:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
    case Method::kDelete:
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list_.get());
  curl_.collect_head(status_, reason_, headers_);
  curl_.receive_body([this](std::string_view bytes) { return take_body(bytes); });
}

McpHttpExchange::~McpHttpExchange() {
  if (multi_ != nullptr) curl_multi_remove_handle(multi_, curl_.get());
}

bool McpHttpExchange::attach(CURLM* multi) {
  if (curl_multi_add_handle(multi, curl_.get()) != CURLM_OK) return false;
  multi_ = multi;
  return true;
}

std::string McpHttpExchange::header(const std::string& name) const {
  const auto found = headers_.find(name);
  return found != headers_.end() ? found->second : std::string();
}

void McpHttpExchange::decide_body_kind() {
  if (status_ < 200 || status_ >= 300) {
    body_kind_ = BodyKind::kRefused;
    return;
  }
  const std::string type = media_type(header("content-type"));
  if (type == "text/event-stream") {
    body_kind_ = BodyKind::kEvents;
  } else if (type == "application/json") {
    body_kind_ = BodyKind::kJson;
  } else {
    body_kind_ = BodyKind::kOther;
  }
}

bool McpHttpExchange::take_body(std::string_view bytes) {
  if (body_kind_ == BodyKind::kUndecided) decide_body_kind();
  switch (body_kind_) {
    case BodyKind::kEvents:
      if (events_.feed(bytes)) return true;
      if (!failure_) failure_ = End{End::Kind::kUnreadable, too_large_text()};
      return false;
    case BodyKind::kJson:
      if (body_.size() + bytes.size() > kMaxMcpHttpMessageBytes) {
        failure_ = End{End::Kind::kUnreadable, too_large_text()};
        return false;
      }
      body_.append(bytes);
      return true;
    default:
      body_.append(bytes.substr(0, kBodyHeadBytes - body_.size()));
      // The head says why; an endless body must not keep the exchange open.
      if (body_.size() < kBodyHeadBytes) return true;
      read_enough_ = true;
      return false;
  }
}

bool McpHttpExchange::take_event(SseEvent event) {
  // Other event types are the server's own business.
  if (event.type != "message") return true;
  if (deliver(event.data)) return true;
  failure_ = End{End::Kind::kUnreadable, "MCP 服务器发来的消息不是有效的 JSON"};
  return false;
}

bool McpHttpExchange::deliver(std::string_view json_text) {
  if (nests_deeper_than(json_text, kMaxReplyNesting)) return false;
  Json parsed = utf8::is_valid(json_text) ? Json::parse(json_text, nullptr, false)
                                          : Json::parse(utf8::sanitized(json_text), nullptr, false);
  if (parsed.is_object()) {
    ++message_count_;
    sink_(std::move(parsed));
    return true;
  }
  if (!parsed.is_array()) return false;
  for (Json& message : parsed) {
    if (!message.is_object()) continue;
    ++message_count_;
    sink_(std::move(message));
  }
  return true;
}

std::string McpHttpExchange::status_detail() const {
  std::string detail = "HTTP " + std::to_string(status_);
  if (!reason_.empty()) detail += " " + reason_;
  std::string said = json_rpc_error_message(body_);
  if (said.empty()) said = trim_http_space(utf8::sanitized(body_));
  if (!said.empty()) detail += "：" + utf8::first_code_points(said, kShownBodyCodePoints);
  return detail;
}

McpHttpExchange::End McpHttpExchange::finish(CURLcode code) {
  if (failure_) return *failure_;
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && read_enough_)) {
    return {End::Kind::kBroken, curl_.failure_text(code)};
  }
  if (!has_status()) return {End::Kind::kBroken, "服务器没有回答"};
  if (status_ >= 300) return {End::Kind::kHttpStatus, status_detail()};
  switch (body_kind_) {
    case BodyKind::kJson:
      if (deliver(body_)) break;
      return {End::Kind::kUnreadable, "MCP 服务器的回答不是有效的 JSON"};
    case BodyKind::kEvents:
      events_.finish();
      break;
    case BodyKind::kOther:
      return {End::Kind::kUnreadable, "MCP 服务器的回答类型不受支持：" + header("content-type")};
    default:
      break;
  }
  return {End::Kind::kAnswered, {}};
}

}  // namespace quorvel
