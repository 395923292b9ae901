#include "core/engine/service_error.h"

#include <algorithm>

#include "core/util/ascii.h"
#include "core/util/json.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

constexpr std::size_t kLongestServiceMessage = 300;
// Shorter runs of a key are too common in other text to be told apart from it.
constexpr std::size_t kShortestEchoedKeyPiece = 12;

Json parsed_body(const std::string& body) {
  const Json parsed = Json::parse(utf8::sanitized(body), nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string one_line(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text.erase(0, first);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string error_code_of(const Json& parsed) {
  if (!parsed.is_object()) return {};
  const Json* error = parsed.contains("error") && parsed["error"].is_object() ? &parsed["error"] : &parsed;
  for (const char* name : {"code", "type"}) {
    if (!error->contains(name)) continue;
    const Json& code = (*error)[name];
    if (code.is_string()) return code.get<std::string>();
    if (code.is_number_integer()) return std::to_string(code.get<long long>());
  }
  return {};
}

bool mentions_unknown_model(const std::string& message, const std::string& code) {
  const std::string lower = ascii_lower(message);
  const std::string lower_code = ascii_lower(code);
  if (lower_code == "model_not_found" || lower_code == "modelnotfound" || lower_code == "1211") return true;
  // The Messages API: 404 {"type": "not_found_error", "message": "model: claude-…"}.
  if (lower_code == "not_found_error" && lower.starts_with("model:")) return true;
  if (lower.find("model not exist") != std::string::npos ||
      lower.find("model_not_found") != std::string::npos || message.find("模型不存在") != std::string::npos ||
      lower.find("not a valid model") != std::string::npos) {
    return true;
  }
  return lower.find("model") != std::string::npos &&
         (lower.find("does not exist") != std::string::npos || lower.find("not found") != std::string::npos ||
          lower.find("not exist") != std::string::npos);
}

std::string hint_for(long status, bool unknown_model, const std::string& model) {
  if (unknown_model) return "模型 " + model + " 不存在，请在 设置 → API 设置 中选择";
  switch (status) {
    case 401:
      return "API 密钥无效或已失效，请在 设置 → API 设置 中检查密钥";
    case 402:
      return "账户余额不足，请充值后再试";
    case 403:
      return "当前密钥无权使用该模型或服务";
    case 404:
      return "API 地址可能有误，请在 设置 → API 设置 中检查地址";
    case 429:
      return "请求过于频繁或已达到速率上限，请稍后再试";
    default:
      break;
  }
  if (status >= 500) return "服务暂时出现故障，请稍后再试";
  return {};
}

}  // namespace

std::string service_message_of(const std::string& body) {
  const Json parsed = parsed_body(body);
  std::string message;
  if (parsed.is_object()) {
    if (parsed.contains("error")) {
      const Json& error = parsed["error"];
      message = error.is_object() ? text_of(error.value("message", Json())) : text_of(error);
    }
    if (message.empty()) message = text_of(parsed.value("message", Json()));
  }
  message = one_line(std::move(message));
  if (utf8::code_point_count(message) > kLongestServiceMessage)
    message = utf8::first_code_points(message, kLongestServiceMessage) + "…";
  return message;
}

bool refuses_model_as_unknown(long status, const std::string& body) {
  if (status != 400 && status != 404 && status != 422) return false;
  const Json parsed = parsed_body(body);
  return mentions_unknown_model(service_message_of(body), error_code_of(parsed));
}

std::string failure_explanation(long status, const std::string& body, const std::string& model) {
  const std::string message = service_message_of(body);
  const bool unknown_model = refuses_model_as_unknown(status, body);
  const std::string hint = hint_for(status, unknown_model, model);
  if (message.empty() && hint.empty()) return {};
  if (message.empty()) return "\n服务返回：" + hint;
  return "\n服务返回：" + message + (hint.empty() ? "" : " — " + hint);
}

std::string without_key(std::string text, const std::string& key) {
  if (key.empty()) return text;
  const auto replace_all = [&text](const std::string& piece) {
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 3))
      text.replace(at, piece.size(), "***");
  };
  replace_all(key);
  if (key.size() < kShortestEchoedKeyPiece) return text;
  for (std::size_t start = 0; start + kShortestEchoedKeyPiece <= key.size(); ++start)
    replace_all(key.substr(start, kShortestEchoedKeyPiece));
  return text;
}

}  // namespace quorvel
