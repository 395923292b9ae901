#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace quorvel::testing {

// Serves one HTML page on 127.0.0.1 at a port the system picks: a page of exactly `height` CSS
// pixels (no margins), with Chinese text and an emoji at the top.
class TallPageServer {
 public:
  explicit TallPageServer(int height);
  ~TallPageServer();
  TallPageServer(const TallPageServer&) = delete;
  TallPageServer& operator=(const TallPageServer&) = delete;

  std::string url() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

// An address on 127.0.0.1 where nothing listens, so connecting is refused.
std::string refused_url();

}  // namespace quorvel::testing
