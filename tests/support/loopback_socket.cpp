#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

namespace quorvel::testing {
namespace {

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

int to_poll_timeout(std::chrono::milliseconds duration) {
  const auto limit = static_cast<std::chrono::milliseconds::rep>(std::numeric_limits<int>::max());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, limit));
}

enum class WaitResult { ready, stopped, timed_out };

// Waits until `fd` reports one of `events` or the stop signal is raised; -1 as timeout waits forever.
WaitResult wait_for(int fd, short events, int stop_fd, int timeout_ms) {
  pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, events, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  for (;;) {
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw_errno("poll");
    if (fds[0].revents != 0) return WaitResult::stopped;
    return ready == 0 ? WaitResult::timed_out : WaitResult::ready;
  }
}

}  // namespace

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_.get() < 0) throw_errno("eventfd");
}

void StopSignal::raise() {
  // Never read back, so the descriptor stays readable and wakes every later poll as well.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
}

bool StopSignal::sleep_for(std::chrono::milliseconds duration) const {
  return wait_for(-1, 0, fd_.get(), to_poll_timeout(duration)) == WaitResult::timed_out;
}

StreamSocket::StreamSocket(UniqueFd fd, const StopSignal& stop) : fd_(std::move(fd)), stop_(stop) {
  // Scripted writes must leave as separate segments, not be held back until the peer acknowledges.
  const int on = 1;
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool StreamSocket::wait_until(short events) {
  return wait_for(fd_.get(), events, stop_.fd(), -1) == WaitResult::ready;
}

bool StreamSocket::read_some(std::string& into) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_until(POLLIN)) return false;
  }
}

bool StreamSocket::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_until(POLLOUT)) return false;
  }
  return true;
}

bool StreamSocket::write_all(std::initializer_list<std::string_view> parts) {
  constexpr std::size_t kMaxParts = 4;
  if (parts.size() > kMaxParts) {
    for (const std::string_view part : parts) {
      if (!write_all(part)) return false;
    }
    return true;
  }
  std::array<iovec, kMaxParts> vectors{};
  std::size_t count = 0;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    vectors[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  std::size_t first = 0;
  while (first < count) {
    msghdr message{};
    message.msg_iov = vectors.data() + first;
    message.msg_iovlen = count - first;
    const ssize_t sent = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (!wait_until(POLLOUT)) return false;
      continue;
    }
    // Past the parts sent whole, into the one sent in part.
    auto left = static_cast<std::size_t>(sent);
    while (first < count && left >= vectors[first].iov_len) left -= vectors[first++].iov_len;
    if (first < count) {
      vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
      vectors[first].iov_len -= left;
    }
  }
  return true;
}

ListeningSocket::ListeningSocket(const StopSignal& stop)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)), stop_(stop) {
  if (fd_.get() < 0) throw_errno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw_errno("bind");
  if (::listen(fd_.get(), SOMAXCONN) != 0) throw_errno("listen");
  socklen_t length = sizeof address;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw_errno("getsockname");
  }
  port_ = ntohs(address.sin_port);
}

std::optional<AcceptedConnection> ListeningSocket::accept_next() {
  for (;;) {
    if (wait_for(fd_.get(), POLLIN, stop_.fd(), -1) != WaitResult::ready) return std::nullopt;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return AcceptedConnection{UniqueFd(fd), ntohs(peer.sin_port)};
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      throw_errno("accept4");
    }
  }
}

}  // namespace quorvel::testing
