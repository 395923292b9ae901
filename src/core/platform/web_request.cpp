#include "core/platform/web_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/platform/charset_decoding.h"
#include "core/platform/curl_handle.h"
#include "core/platform/curl_transfer.h"
#include "core/util/ascii.h"
#include "core/util/python_repr.h"

namespace quorvel {

namespace {

// ---- What is refused before anything is sent ----

void check_address(const std::string& url) {
  // curl would read the address only up to the NUL: another request than the one that was shown.
  if (url.find('\0') != std::string::npos) throw WebRequestError("网址中含有空字符 (NUL)，已拒绝请求");
  const std::string scheme = url_scheme(url);
  if (scheme.empty()) {
    throw WebRequestError("Invalid URL " + python_quote(url) + ": no scheme supplied (http:// or https://)");
  }
  if (scheme != "http" && scheme != "https") {
    throw WebRequestError("Invalid URL " + python_quote(url) + ": the scheme '" + scheme +
                          "' is not fetched, only http and https are");
  }
}

bool is_token_character(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A line break or NUL in a header would end it early and start another the caller never asked for.
void check_header(const std::string& name, const std::string& value) {
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_character(c); })) {
    throw WebRequestError("Invalid header name " + python_quote(name));
  }
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw WebRequestError("Invalid line break or NUL in the value of header " + python_quote(name) + ": " +
                          python_quote(value));
  }
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return ascii_lower(header.first) == name; });
}

void drop_headers(std::vector<std::pair<std::string, std::string>>& headers,
                  std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& header) {
    const std::string name = ascii_lower(header.first);
    return std::find(names.begin(), names.end(), name) != names.end();
  });
}

// ---- One hop of the exchange ----

struct Hop {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct Exchange {
  WebResponse response;
  std::size_t max_body_bytes = 0;
  bool too_large = false;

  bool take_body(std::string_view bytes) {
    if (response.body.size() + bytes.size() > max_body_bytes) {
      too_large = true;
      return false;
    }
    response.body.append(bytes);
    return true;
  }
};

void build_headers(const Hop& hop, CurlHeaderList& list) {
  for (const auto& [name, value] : hop.headers) {
    // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
    list.append(value.empty() ? name + ";" : name + ": " + value);
  }
  // A large body would otherwise wait for a "100 Continue" that many servers never send.
  if (!has_header(hop.headers, "expect")) list.append("Expect:");
  // curl would label a body as a form on its own.
  if (hop.body && !has_header(hop.headers, "content-type")) list.append("Content-Type:");
}

// Sets every method-related option, since the handle keeps the previous hop's.
void set_method(CURL* curl, const Hop& hop) {
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (hop.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  if (hop.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, hop.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
  }
  if (hop.method != "GET" && !(hop.body && hop.method == "POST")) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
}

std::string failure_message(const TransferOutcome& outcome, const Exchange& exchange,
                            const SilenceWatch& silence, const CurlHandle& curl, const Hop& hop,
                            const WebRequest& request) {
  if (outcome.end == TransferOutcome::End::kSilence) return silence.message(hop.url);
  if (exchange.too_large) {
    return "Response body larger than " + std::to_string(request.max_body_bytes) + " bytes from " + hop.url;
  }
  return curl.failure_text(outcome.code);
}

constexpr std::chrono::milliseconds kClockSlack{100};

std::chrono::milliseconds total_limit(const WebRequest& request) {
  return request.total_timeout.value_or(kTotalTimeoutFactor * request.read_timeout);
}

std::string total_timeout_message(const std::string& url, const WebRequest& request) {
  return "Request timed out: " + url + " did not finish within " +
         python_float_repr(static_cast<double>(total_limit(request).count()) / 1000) + " s";
}

// The hops of a chain share one handle, not reset in between, for the chain's cookies: each hop sets
// again every option it depends on.
Exchange perform_hop(const CurlMulti& multi, CurlHandle& curl, const Hop& hop, const WebRequest& request,
                     std::chrono::steady_clock::time_point deadline) {
  CurlHeaderList headers;
  build_headers(hop, headers);
  Exchange exchange;
  exchange.max_body_bytes = request.max_body_bytes;
  SilenceWatch silence(request.read_timeout);
  curl.start(hop.url, request.connect_timeout);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  // Reason phrases exist only up to HTTP/1.1.
  curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set_method(curl.get(), hop);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl.collect_head(exchange.response.status, exchange.response.reason, exchange.response.headers);
  curl.receive_body([&exchange](std::string_view bytes) { return exchange.take_body(bytes); });
  silence.watch(curl.get());
  // A server that sends a byte now and then is never silent long enough: the whole call has a
  // limit too, shared by the hops of a redirect chain.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) throw WebRequestError(total_timeout_message(hop.url, request));
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left));

  // The turn's abort ends the transfer at once.
  const TransferOutcome outcome = run_transfer(multi, curl.get(), silence, current_cancellation());
  if (outcome.end == TransferOutcome::End::kCancelled) throw WebRequestError("请求已中断");
  // curl keeps its own clock, which may strike a little before ours.
  if (outcome.code == CURLE_OPERATION_TIMEDOUT && std::chrono::steady_clock::now() + kClockSlack >= deadline)
    throw WebRequestError(total_timeout_message(hop.url, request));
  if (outcome.end != TransferOutcome::End::kCompleted || outcome.code != CURLE_OK)
    throw WebRequestError(failure_message(outcome, exchange, silence, curl, hop, request));
  exchange.response.url = curl.effective_url(hop.url);
  return exchange;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port of `url`, the port filled in when the address leaves it out; empty when
// curl cannot read them.
std::string origin_of(const std::string& url) {
  const ParsedUrl parsed = parse_url(url);
  if (!parsed) return {};
  std::string origin;
  for (const auto& [part, flags] : {std::pair{CURLUPART_SCHEME, 0U}, std::pair{CURLUPART_HOST, 0U},
                                    std::pair{CURLUPART_PORT, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, flags) != CURLUE_OK) return {};
    origin += ascii_lower(value);
    origin += ' ';
    curl_free(value);
  }
  return origin;
}

// The next hop as browsers make it: 303, and 301/302 after anything but HEAD, continue with GET
// and without the body; 307 and 308 repeat the request. Credentials stay with the scheme, host and
// port they were meant for.
Hop next_hop(const Hop& hop, long status, std::string location, bool same_origin) {
  Hop next = hop;
  next.url = std::move(location);
  const bool becomes_get =
      hop.method != "HEAD" && (status == 303 || status == 302 || (status == 301 && hop.method == "POST"));
  if (becomes_get) next.method = "GET";
  if (status != 307 && status != 308) {
    next.body.reset();
    drop_headers(next.headers, {"content-type", "content-length", "transfer-encoding"});
  }
  if (!same_origin) drop_headers(next.headers, {"authorization", "cookie"});
  return next;
}

}  // namespace

WebResponse perform_web_request(const WebRequest& request) {
  check_address(request.url);
  for (const auto& [name, value] : request.headers) check_header(name, value);
  const CurlMulti multi;
  CurlHandle curl{WebRequestError("cannot create an HTTP client")};
  // Cookies set along a redirect chain go with its later hops, and die with the handle.
  curl_easy_setopt(curl.get(), CURLOPT_COOKIEFILE, "");

  Hop hop{request.method, request.url, request.headers, request.body};
  const auto deadline = std::chrono::steady_clock::now() + total_limit(request);
  for (int redirects = 0;; ++redirects) {
    Exchange exchange = perform_hop(multi, curl, hop, request, deadline);
    char* location = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect(exchange.response.status) || location == nullptr) return std::move(exchange.response);
    if (redirects >= request.max_redirects) {
      throw WebRequestError("Exceeded " + std::to_string(request.max_redirects) + " redirects.");
    }
    std::string next_url = location;
    check_address(next_url);
    const std::string previous_origin = origin_of(exchange.response.url);
    const bool same_origin = !previous_origin.empty() && previous_origin == origin_of(next_url);
    hop = next_hop(hop, exchange.response.status, std::move(next_url), same_origin);
  }
}

std::optional<std::string> WebResponse::charset() const {
  const auto found = headers.find("content-type");
  if (found == headers.end()) return std::nullopt;
  std::string_view rest = found->second;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    const std::string parameter = trim_http_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto equals = parameter.find('=');
    if (equals == std::string::npos ||
        ascii_lower(trim_http_space(std::string_view(parameter).substr(0, equals))) != "charset") {
      continue;
    }
    std::string value = trim_http_space(std::string_view(parameter).substr(equals + 1));
    std::erase(value, '"');
    std::erase(value, '\'');
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string WebResponse::text() const {
  return decode_to_utf8(body, charset().value_or(""));
}

std::string status_failure_message(const WebResponse& response) {
  const char* side = response.status < 500 ? "Client" : "Server";
  return std::to_string(response.status) + " " + side + " Error: " + response.reason +
         " for url: " + response.url;
}

}  // namespace quorvel
