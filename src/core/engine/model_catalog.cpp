#include "core/engine/model_catalog.h"

#include <chrono>

#include "core/config/model_options.h"
#include "core/engine/model_wire.h"
#include "core/engine/service_error.h"
#include "core/engine/service_profiles.h"
#include "core/platform/curl_transfer.h"
#include "core/platform/http_session.h"
#include "core/platform/web_request.h"
#include "core/util/json.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 10s;
constexpr auto kReadTimeout = 30s;
constexpr std::size_t kMaxListBytes = std::size_t{8} << 20;
constexpr const char* kCancelled = "已取消";

bool usable_url(const std::string& url) {
  const std::string scheme = url_scheme(url);
  return (scheme == "http" || scheme == "https") && parse_url(url);
}

}  // namespace

std::string models_url_for(const std::string& chat_completions_url) {
  std::string url = chat_completions_url;
  while (url.ends_with('/')) url.pop_back();
  for (const std::string_view path : {std::string_view("/chat/completions"), std::string_view("/messages")}) {
    if (url.ends_with(path)) {
      url.erase(url.size() - path.size());
      break;
    }
  }
  while (url.ends_with('/')) url.pop_back();
  return url + "/models";
}

ModelList list_models(const ModelEndpoint& endpoint, const CancellationToken& cancellation) {
  return list_models_within(endpoint, cancellation, kConnectTimeout, kReadTimeout);
}

ModelList list_models_within(const ModelEndpoint& endpoint, const CancellationToken& cancellation,
                             std::chrono::milliseconds connect_timeout,
                             std::chrono::milliseconds read_timeout) {
  const std::string url = models_url_for(endpoint.api_url);
  if (!usable_url(url)) return {{}, "API 地址无效，请填写以 http:// 或 https:// 开头的完整地址"};
  const auto failed = [&endpoint](const std::string& text) {
    return ModelList{{}, without_key(text, endpoint.api_key)};
  };
  WebRequest request;
  request.url = url;
  // The same headers as the model's requests carry its key, so a list refused here is refused there.
  for (const auto& [name, value] : make_model_wire(endpoint)->headers()) {
    if (name != "Content-Type") request.headers.emplace_back(name, value);
  }
  request.headers.emplace_back("Accept", "application/json");
  request.connect_timeout = connect_timeout;
  request.read_timeout = read_timeout;
  request.max_body_bytes = kMaxListBytes;
  WebResponse fetched;
  try {
    // The web request ends at once on the token of the scope it runs in.
    const CancellationScope scope(cancellation);
    fetched = perform_web_request(request);
  } catch (const WebRequestError& error) {
    if (cancellation.cancelled()) return failed(kCancelled);
    return failed(std::string("无法连接到服务器: ") + error.what());
  }
  if (fetched.status >= 400) {
    return failed("获取模型列表失败 (" + std::to_string(fetched.status) + ")" +
                  failure_explanation(fetched.status, fetched.body, endpoint.model_name));
  }
  const Json parsed = Json::parse(utf8::sanitized(fetched.body), nullptr, false);
  if (!parsed.is_object() || !parsed.contains("data") || !parsed["data"].is_array())
    return failed("服务返回的模型列表格式无法识别");
  ModelList list;
  for (const Json& model : parsed["data"]) {
    if (model.is_object() && model.contains("id") && model["id"].is_string())
      list.models.push_back(model["id"].get<std::string>());
  }
  return list;
}

ConnectionCheck check_connection(const ModelEndpoint& endpoint, const CancellationToken& cancellation) {
  using Verdict = ConnectionCheck::Verdict;
  const auto said = [&endpoint](Verdict verdict, const std::string& text) {
    return ConnectionCheck{verdict, without_key(text, endpoint.api_key)};
  };
  if (!usable_url(endpoint.api_url))
    return said(Verdict::url_wrong, "❌ API 地址无效：请填写以 http:// 或 https:// 开头的完整地址");
  const std::unique_ptr<ModelWire> wire = make_model_wire(endpoint);
  RetryPolicy no_retries;
  no_retries.total = 0;
  HttpSession session(no_retries, kConnectTimeout);
  HttpResponse response;
  try {
    response = session.post(endpoint.api_url, wire->headers(), to_json_text(wire->probe_body()), kReadTimeout,
                            cancellation);
  } catch (const RequestCancelled&) {
    return said(Verdict::other, kCancelled);
  } catch (const RequestError& error) {
    return said(Verdict::unreachable, std::string("❌ 无法连接到服务器：") + error.what());
  }
  const std::string message = service_message_of(response.body);
  const std::string from_service = message.empty() ? std::string() : "（服务返回：" + message + "）";
  if (response.status < 300) return said(Verdict::works, "✅ 连接成功：" + endpoint.model_name + " 可以使用");
  if (refuses_model_as_unknown(response.status, response.body)) {
    return said(Verdict::model_unknown,
                "❌ 模型 " + endpoint.model_name + " 不存在，请选择服务提供的模型" + from_service);
  }
  if (response.status == 401 || response.status == 403)
    return said(Verdict::key_refused, "❌ API 密钥被拒绝，请检查密钥" + from_service);
  if (response.status == 404 || response.status == 405)
    return said(Verdict::url_wrong, "❌ API 地址有误：该地址没有对话服务，请检查地址" + from_service);
  return said(Verdict::other, "⚠️ 服务返回 " + std::to_string(response.status) + from_service);
}

}  // namespace quorvel
