#include "support/everything_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/platform/unique_fd.h"
#include "support/mcp_servers.h"
#include "support/waitable_log.h"

namespace quorvel::testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool accepts_connections(std::uint16_t port) {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::uint16_t unused_loopback_port() {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot find a free loopback port");
  }
  return ntohs(address.sin_port);
}

EverythingHttpServer::EverythingHttpServer() : port_(unused_loopback_port()) {
  const std::string script = mcp_server_script("@modelcontextprotocol/server-everything").string();
  // The output goes to a file: a pipe nobody reads would block the server once full. `exec` keeps the
  // server the child, so the child's end is the server's.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/bin/sh", "-c", "exec node \"$0\" streamableHttp >\"$1\" 2>&1", script,
                               (dir_.path() / "server.log").string()},
      std::map<std::string, std::string>{{"PORT", std::to_string(port_)}}, dir_.path());
  if (!eventually([this] { return accepts_connections(port_); }, std::chrono::seconds(30))) {
    throw std::runtime_error("server-everything did not listen on port " + std::to_string(port_) + ": " +
                             output());
  }
}

std::string EverythingHttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/mcp";
}

McpServerConfig EverythingHttpServer::config(const std::string& name) const {
  McpServerConfig config;
  config.name = name;
  config.transport = McpServerConfig::Transport::kHttp;
  config.url = url();
  return config;
}

std::string EverythingHttpServer::output() const {
  std::ifstream in(dir_.path() / "server.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvel::testing
