#include "support/tall_page_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quorvel::testing {

namespace {

std::string tall_page(int height) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>tall</title>"
         "<style>html,body{margin:0;padding:0}</style></head><body>"
         "<div style=\"height:" +
         std::to_string(height) +
         "px;background:linear-gradient(#c03030,#3030c0);color:#fff;font-size:48px\">截图测试 📸</div>"
         "</body></html>";
}

}  // namespace

TallPageServer::TallPageServer(int height) : server_(std::make_unique<httplib::Server>()) {
  const std::string page = tall_page(height);
  server_->Get("/", [page](const httplib::Request&, httplib::Response& response) {
    response.set_content(page, "text/html; charset=utf-8");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the page server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the accept loop runs would be lost, and the join below would never end.
  while (!server_->is_running()) std::this_thread::yield();
}

TallPageServer::~TallPageServer() {
  server_->stop();
  thread_.join();
}

std::string TallPageServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string refused_url() {
  // A port just released by a listener of ours is free, and nothing else takes it at once.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

}  // namespace quorvel::testing
