#include "core/platform/headless/devtools_pipe.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "core/platform/headless/headless_error.h"
#include "core/platform/sigpipe_guard.h"

namespace quorvel {

namespace {

constexpr std::size_t kReadChunk = std::size_t{256} * 1024;

int poll_wait_ms(SteadyTime deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

}  // namespace

DevToolsPipe::DevToolsPipe(int commands_fd, int replies_fd)
    : commands_fd_(commands_fd), replies_fd_(replies_fd) {}

DevToolsPipe::~DevToolsPipe() {
  ::close(commands_fd_);
  ::close(replies_fd_);
}

Json DevToolsPipe::call(const std::string& method, const Json& params, const std::string& session_id,
                        SteadyTime deadline) {
  const long long id = next_id_++;
  Json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  send(message);
  while (true) {
    std::optional<Json> reply = read_message(deadline);
    if (!reply) throw HeadlessError("the browser did not answer " + method + " in time");
    if (!reply->contains("id")) {
      events_.push_back(std::move(*reply));
      continue;
    }
    if ((*reply)["id"] != id) continue;
    if (reply->contains("error")) {
      const Json& error = (*reply)["error"];
      throw HeadlessError(method + " failed: " + error.value("message", error.dump()));
    }
    return reply->value("result", Json::object());
  }
}

Json DevToolsPipe::next_event(SteadyTime deadline) {
  while (events_.empty()) {
    std::optional<Json> message = read_message(deadline);
    if (!message) throw HeadlessError("timed out waiting for the browser");
    if (!message->contains("id")) events_.push_back(std::move(*message));
  }
  Json event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void DevToolsPipe::discard_until(SteadyTime deadline) {
  events_.clear();
  while (read_message(deadline)) {
  }
}

void DevToolsPipe::send(const Json& message) {
  std::string bytes = to_json_text(message);
  bytes.push_back('\0');
  SigpipeGuard guard;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t got = ::write(commands_fd_, bytes.data() + written, bytes.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw HeadlessError(std::string("the browser stopped listening: ") + std::strerror(errno));
    written += static_cast<std::size_t>(got);
  }
}

std::optional<Json> DevToolsPipe::read_message(SteadyTime deadline) {
  std::size_t end = buffer_.find('\0');
  while (end == std::string::npos) {
    pollfd watched{replies_fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, poll_wait_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw HeadlessError(std::string("cannot wait for the browser: ") + std::strerror(errno));
    if (ready == 0) return std::nullopt;
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kReadChunk);
    const ssize_t got = ::read(replies_fd_, buffer_.data() + old_size, kReadChunk);
    buffer_.resize(old_size + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) throw HeadlessError("the browser closed its DevTools connection");
    if (got < 0) throw HeadlessError(std::string("cannot read from the browser: ") + std::strerror(errno));
    end = buffer_.find('\0', old_size);
  }
  Json message =
      Json::parse(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
  buffer_.erase(0, end + 1);
  if (message.is_discarded()) throw HeadlessError("the browser sent a message that is not JSON");
  return message;
}

}  // namespace quorvel
