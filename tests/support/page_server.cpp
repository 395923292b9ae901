#include "support/page_server.h"

#include <httplib.h>

#include <stdexcept>

namespace quorvel::testing {

PageServer::PageServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    if (hanging_.contains(request.path)) {
      released_.wait(lock, [this] { return stopping_; });
      return;
    }
    const auto found = pages_.find(request.path);
    if (found == pages_.end()) {
      response.status = 404;
      response.set_content("no such page", "text/plain");
      return;
    }
    const Page& page = found->second;
    response.status = page.status;
    for (const auto& [name, value] : page.headers) response.set_header(name, value);
    response.set_content(page.body, page.content_type);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the page server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the accept loop runs would be lost, and the join below would never end.
  while (!server_->is_running()) std::this_thread::yield();
}

PageServer::~PageServer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  thread_.join();
}

void PageServer::serve(const std::string& path, Page page) {
  const std::lock_guard lock(mutex_);
  pages_[path] = std::move(page);
}

void PageServer::hang(const std::string& path) {
  const std::lock_guard lock(mutex_);
  hanging_[path] = true;
}

std::string PageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace quorvel::testing
