#include "core/plugins/builtin/network_plugin.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "core/platform/web_request.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

constexpr std::size_t kBodyShown = 5000;

// GET and HEAD only read; anything else, or a method that is not given as text, may send or change.
bool request_only_reads(const Json& arguments) {
  if (!arguments.is_object()) return false;
  const auto method = arguments.find("method");
  if (method == arguments.end() || !method->is_string()) return false;
  const std::string& text = method->get_ref<const std::string&>();
  return ascii_iequals(text, "GET") || ascii_iequals(text, "HEAD");
}
constexpr const char* kJsonType = "application/json";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Numbers are compared as doubles, so 0 and -0.0 are both empty. The string "0" and the list [0]
// are not, since only the outermost value counts.
bool is_empty_value(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  return value.empty();  // list or object
}

// The argument rule: an empty value of any kind stands for the empty object.
Json or_empty_object(const Json& value) {
  return is_empty_value(value) ? Json::object() : value;
}

// Returns the argument itself, not a copy, so the loops below may iterate over items() of the
// result. A list such as [1] passes or_empty_object unchanged and is refused here, whereas [] has
// already become {}.
const Json& require_object(const Json& value, const char* name) {
  if (!value.is_object()) throw std::invalid_argument(std::string("'") + name + "' must be a JSON object");
  return value;
}

// Strings go out without JSON quotes; true becomes "true" and a nested object its compact JSON.
// Invalid UTF-8 inside such a value is replaced, because dump would otherwise throw.
std::string value_text(const Json& value) {
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

HeaderList header_list(const Json& headers) {
  HeaderList list;
  for (const auto& [name, value] : require_object(headers, "headers").items())
    list.emplace_back(name, value_text(value));
  return list;
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return ascii_iequals(header.first, name); });
}

// The form encoding of HTML forms: space as "+", every byte outside the unreserved set as %XX.
std::string form_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Passing a negative char to isalnum is undefined, and bytes from 0x80 up can be negative as
    // plain char. The unsigned value also keeps both indexes into kHex within 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // High half first: "é", the UTF-8 bytes C3 A9, becomes "%C3%A9".
      out += {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
    }
  }
  return out;
}

// Names and values are both encoded, so a "&" or "=" inside them cannot split a pair: {"q": "a
// b&c"} gives "q=a+b%26c". An empty object gives an empty string.
std::string query_string(const Json& params) {
  std::string query;
  for (const auto& [name, value] : require_object(params, "params").items()) {
    if (!query.empty()) query += '&';
    query += form_encoded(name) + "=" + form_encoded(value_text(value));
  }
  return query;
}

// New parameters follow the query the address already has; a fragment stays at the end.
std::string with_query(const std::string& url, const std::string& query) {
  if (query.empty()) return url;
  const auto hash = url.find('#');
  // Without a "#", find returns npos and substr takes the whole address.
  const std::string before_fragment = url.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
  // Searched only ahead of the fragment, since a "?" after "#" does not start a query. Adding
  // "k=1" turns "/a#x" into "/a?k=1#x", "/a?" into "/a?k=1" and "/a?b=2" into "/a?b=2&k=1".
  const auto question = before_fragment.find('?');
  std::string joined;
  if (question == std::string::npos) {
    joined = before_fragment + "?" + query;
  } else if (question + 1 == before_fragment.size()) {
    joined = before_fragment + query;
  } else {
    joined = before_fragment + "&" + query;
  }
  return joined + fragment;
}

// Letters only, so no blank or line break can get into the request line. Lower case is accepted
// and raised: "get" becomes "GET".
std::string request_line_method(const std::string& method) {
  if (method.empty() ||
      !std::all_of(method.begin(), method.end(), [](unsigned char c) { return std::isalpha(c); })) {
    throw std::invalid_argument("Invalid HTTP method '" + method + "'");
  }
  return ascii_upper(method);
}

// One request before it is built. An absent json_body means no body at all, while an empty object
// is still sent, as "{}".
struct Call {
  std::string method;
  std::string url;
  Json headers;
  Json params;
  std::optional<Json> json_body;
};

// The reply is cut by code points rather than bytes, so a multi-byte character is never split at
// the limit.
std::string result_text(const WebResponse& response) {
  return "✅ 状态码: " + std::to_string(response.status) + "\n响应:\n" +
         utf8::first_code_points(response.text(), kBodyShown);
}

}  // namespace

NetworkPlugin::NetworkPlugin(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::string NetworkPlugin::description() const {
  return "用于发送HTTP请求：GET、POST、PUT、DELETE等，调用REST API。";
}

ToolSet NetworkPlugin::tools(ToolsFor /*purpose*/) {
  const auto headers = [] {
    return Param::object("headers")
        .advertised(Json::object())
        .describe("请求头（JSON对象）")
        .fallback(nullptr);
  };
  const auto params = [] {
    return Param::object("params")
        .advertised(Json::object())
        .describe("URL参数（JSON对象）")
        .fallback(nullptr);
  };
  const auto data = [] {
    return Param::object("data")
        .advertised(Json::object())
        .describe("请求体数据（JSON对象）")
        .fallback(nullptr);
  };
  // An argument of the wrong JSON type is a failed request like any other, not an engine error.
  constexpr const char* kFailed = "❌ 请求失败: ";
  ToolSet tools;
  tools.add({"http_get",
             "发送HTTP GET请求",
             {Param::string("url"), headers(), params()},
             [this](const ToolArgs& a) {
               return failure_as_text(
                   kFailed, [&] { return http_get(a.text("url"), a.json("headers"), a.json("params")); });
             }},
            ToolEffect::reads());
  tools.add({"http_post",
             "发送HTTP POST请求",
             {Param::string("url"), data(), headers()},
             [this](const ToolArgs& a) {
               return failure_as_text(
                   kFailed, [&] { return http_post(a.text("url"), a.json("data"), a.json("headers")); });
             }},
            ToolEffect::changes());
  tools.add({"http_request",
             "发送自定义HTTP请求（支持所有方法）",
             {Param::string("method").one_of({"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"}),
              Param::string("url"), data(), headers(), params()},
             [this](const ToolArgs& a) {
               return failure_as_text(kFailed, [&] {
                 return http_request(a.text("method"), a.text("url"), a.json("data"), a.json("headers"),
                                     a.json("params"));
               });
             }},
            ToolEffect::changes_unless(request_only_reads));
  return tools;
}

namespace {

std::string perform(const Call& call, std::chrono::milliseconds timeout) {
  try {
    WebRequest request;
    request.method = request_line_method(call.method);
    request.url = with_query(call.url, query_string(call.params));
    request.headers = header_list(call.headers);
    if (call.json_body) {
      // A content type given by the caller wins, in whatever letter case its name is written;
      // adding ours as well would send the header twice.
      if (!has_header(request.headers, "content-type"))
        request.headers.emplace_back("Content-Type", kJsonType);
      request.body = call.json_body->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    request.connect_timeout = timeout;
    request.read_timeout = timeout;
    return result_text(perform_web_request(request));
  } catch (const std::exception& error) {
    return std::string("❌ 请求失败: ") + error.what();
  }
}

}  // namespace

std::string NetworkPlugin::http_get(const std::string& url, const Json& headers, const Json& params) const {
  return perform({"GET", url, or_empty_object(headers), or_empty_object(params), std::nullopt}, timeout_);
}

// There is always a body: without data, "{}" is sent. Parameters can only come in the address
// itself.
std::string NetworkPlugin::http_post(const std::string& url, const Json& data, const Json& headers) const {
  return perform({"POST", url, or_empty_object(headers), Json::object(), or_empty_object(data)}, timeout_);
}

std::string NetworkPlugin::http_request(const std::string& method, const std::string& url, const Json& data,
                                        const Json& headers, const Json& params) const {
  // For the other methods data is dropped without being looked at, so a DELETE sends no body even
  // when data is given.
  const bool carries_body = method == "POST" || method == "PUT" || method == "PATCH";
  return perform({method, url, or_empty_object(headers), or_empty_object(params),
                  carries_body ? std::optional<Json>(or_empty_object(data)) : std::nullopt},
                 timeout_);
}

}  // namespace quorvel
