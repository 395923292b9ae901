#pragma once

#include <memory>
#include <string>

namespace quorvel::testing {

class ChildProcess;

// Debian's httpbin served by gunicorn on 127.0.0.1 at a port the system picks, started for the
// tests and stopped with its workers at the end. Ready once constructed.
class HttpbinServer {
 public:
  HttpbinServer();
  ~HttpbinServer();
  HttpbinServer(const HttpbinServer&) = delete;
  HttpbinServer& operator=(const HttpbinServer&) = delete;

  // "http://127.0.0.1:{port}" followed by `path`.
  std::string url(const std::string& path) const;

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string base_;
};

}  // namespace quorvel::testing
