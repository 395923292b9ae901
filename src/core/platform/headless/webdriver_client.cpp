#include "core/platform/headless/webdriver_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/platform/curl_handle.h"
#include "core/platform/headless/headless_error.h"
#include "core/platform/unique_fd.h"

namespace quorvel {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

std::string error_message(const Json& value) {
  std::string message = value.value("error", "unknown error");
  if (const std::string detail = first_line(value.value("message", "")); !detail.empty()) {
    message += ": " + detail;
  }
  return message;
}

}  // namespace

std::uint16_t free_loopback_port() {
  const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) throw HeadlessError(std::string("cannot open a socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw HeadlessError(std::string("cannot find a free loopback port: ") + std::strerror(errno));
  }
  return ntohs(address.sin_port);
}

WebDriverClient::WebDriverClient(std::uint16_t port)
    : curl_(std::make_unique<CurlHandle>(HeadlessError("cannot set up an HTTP client"))),
      base_url_("http://127.0.0.1:" + std::to_string(port)) {}

WebDriverClient::~WebDriverClient() = default;

Json WebDriverClient::command(const std::string& method, const std::string& path,
                              const std::optional<Json>& body, std::chrono::seconds timeout) {
  CURL* const curl = curl_->get();
  curl_->reset();
  const std::string payload = body ? to_json_text(*body) : std::string();
  std::string answer;
  CurlHeaderList headers;
  headers.append("Content-Type: application/json; charset=utf-8");
  curl_->start(base_url_ + path, kConnectTimeout);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // A proxy from the environment must not see loopback traffic.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  }
  curl_->receive_body([&answer](std::string_view bytes) {
    answer.append(bytes);
    return true;
  });
  if (const CURLcode result = curl_easy_perform(curl); result != CURLE_OK) {
    throw HeadlessError("no answer from ChromeDriver to " + method + " " + path + ": " +
                        curl_easy_strerror(result));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const Json parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw HeadlessError("ChromeDriver answered " + method + " " + path + " with status " +
                        std::to_string(status) + " and no JSON");
  }
  const Json value = parsed.value("value", Json());
  if (status >= 400 || (value.is_object() && value.contains("error"))) {
    throw HeadlessError(value.is_object() ? error_message(value) : "status " + std::to_string(status));
  }
  return value;
}

}  // namespace quorvel
