#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/util/json.h"

namespace quorvel {

class CurlHandle;

// The first port that 127.0.0.1 can listen on, as the system hands it out.
std::uint16_t free_loopback_port();

// Commands to a WebDriver server on a loopback port: JSON bodies over HTTP, no proxy.
class WebDriverClient {
 public:
  explicit WebDriverClient(std::uint16_t port);
  ~WebDriverClient();
  WebDriverClient(const WebDriverClient&) = delete;
  WebDriverClient& operator=(const WebDriverClient&) = delete;

  // Sends one command and returns the "value" of its answer. A transport failure or an error
  // answer throws HeadlessError with the server's message (its first line).
  Json command(const std::string& method, const std::string& path, const std::optional<Json>& body,
               std::chrono::seconds timeout);

 private:
  std::unique_ptr<CurlHandle> curl_;
  std::string base_url_;
};

}  // namespace quorvel
