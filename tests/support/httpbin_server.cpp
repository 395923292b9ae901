#include "support/httpbin_server.h"

#include <signal.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/platform/web_request.h"
#include "support/child_process.h"

namespace quorvel::testing {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr const char* kListening = "Listening at: ";

}  // namespace

HttpbinServer::HttpbinServer() {
  // Threads per worker, so that a request left hanging by one test does not hold up the next.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/gunicorn", "-b", "127.0.0.1:0", "-k", "gthread", "--threads", "8",
                               "--graceful-timeout", "1", "httpbin:app"},
      std::map<std::string, std::string>{}, std::filesystem::temp_directory_path());
  const ChildProcess& process = *process_;
  const bool listening = process_->read_until(
      [&](const std::string&) { return process.err().find(kListening) != std::string::npos; }, kStartLimit);
  if (!listening) throw std::runtime_error("gunicorn with httpbin did not start: " + process_->err());
  const std::string& log = process_->err();
  const auto start = log.find(kListening) + std::string(kListening).size();
  base_ = log.substr(start, log.find(' ', start) - start);

  // The master listens before its worker has booted; the first answer tells that httpbin is loaded.
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    WebRequest probe;
    probe.url = url("/status/200");
    try {
      if (perform_web_request(probe).status == 200) return;
    } catch (const WebRequestError&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("httpbin does not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

HttpbinServer::~HttpbinServer() {
  // TERM lets the master stop its workers; whatever is left is killed with the master.
  process_->send_signal(SIGTERM);
  process_->wait(std::chrono::seconds(30));
}

std::string HttpbinServer::url(const std::string& path) const {
  return base_ + path;
}

}  // namespace quorvel::testing
