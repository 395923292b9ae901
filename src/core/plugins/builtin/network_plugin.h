#pragma once

#include <chrono>
#include <string>

#include "core/plugins/base_plugin.h"

namespace quorvel {

// Calls to web services for the model: GET, POST and any of the common methods, each request on its
// own connection. Every status, error statuses included, comes back as a result; only a request
// that could not be made is a failure text. Never logs.
class NetworkPlugin : public ToolSetPlugin {
 public:
  // `timeout` bounds the connection set-up and each wait for data.
  explicit NetworkPlugin(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  std::string name() const override { return "Network Request"; }
  std::string description() const override;

  // `headers` and `params` are JSON objects; an empty value of any JSON type (null, false, 0, "",
  // [], {}) stands for none. Header and parameter values that are not texts are sent as their JSON
  // text. `data` is sent as JSON.
  std::string http_get(const std::string& url, const Json& headers = nullptr,
                       const Json& params = nullptr) const;
  std::string http_post(const std::string& url, const Json& data = nullptr,
                        const Json& headers = nullptr) const;
  std::string http_request(const std::string& method, const std::string& url, const Json& data = nullptr,
                           const Json& headers = nullptr, const Json& params = nullptr) const;

 private:
  ToolSet tools(ToolsFor purpose) override;

  std::chrono::milliseconds timeout_;
};

}  // namespace quorvel
