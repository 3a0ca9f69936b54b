#include "http_stub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace network::testing {
namespace {

using Clock = std::chrono::steady_clock;

// However a test goes, a server never outlives this much time without a client.
constexpr auto kLifetime = std::chrono::seconds(20);

// A TCP socket bound to a free port of 127.0.0.1, listening when `listens`.
host::UniqueFd loopbackSocket(uint16_t& port, bool listens) {
  host::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (listens && ::listen(fd.get(), 8) != 0) ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot bind 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int millisUntil(Clock::time_point when) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

enum class Wait { Ready, Opened, Stopped, TimedOut };

// Waits for `fd` to become readable, for the stop pipe, for a gate to open (unless `gateFd`
// is -1), or for `until`.
Wait waitReadable(int fd, int stopFd, Clock::time_point until, int gateFd = -1) {
  for (;;) {
    pollfd fds[3] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}, {gateFd, POLLIN, 0}};
    int n = ::poll(fds, 3, millisUntil(until));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Wait::TimedOut;
    if (fds[1].revents) return Wait::Stopped;
    if (fds[2].revents) return Wait::Opened;
    return Wait::Ready;
  }
}

void sendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A TCP socket on [::1] (IPv6 only), listening on `port`.
host::UniqueFd ipv6LoopbackSocket(uint16_t port) {
  host::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int only = 1;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  addr.sin6_port = htons(port);
  if (!fd.valid() || ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    throw std::runtime_error("cannot bind [::1]");
  }
  return fd;
}

}  // namespace

StubGate::StubGate(int count) : left_(count) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  read_.reset(fds[0]);
  write_.reset(fds[1]);
}

void StubGate::reach() {
  std::lock_guard lock(mutex_);
  if (--left_ == 0) write_.reset();  // every reader sees end of file
}

StubServer::StubServer(StubReply reply, uint16_t ipv6Port) : reply_(std::move(reply)) {
  if (ipv6Port) {
    port_ = ipv6Port;
    listener_ = ipv6LoopbackSocket(ipv6Port);
  } else {
    listener_ = loopbackSocket(port_, true);
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  stopRead_.reset(pipeFds[0]);
  stopWrite_.reset(pipeFds[1]);
  thread_ = std::thread(&StubServer::serve, this);
}

StubServer::~StubServer() {
  stopWrite_.reset();  // the read end sees end of file
  if (thread_.joinable()) thread_.join();
}

std::string StubServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/ip";
}

bool StubServer::clientHungUp() {
  if (thread_.joinable()) thread_.join();
  return hungUp_;
}

void StubServer::serve() {
  if (waitReadable(listener_.get(), stopRead_.get(), Clock::now() + kLifetime) != Wait::Ready) {
    return;
  }
  host::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn.valid()) return;

  const Clock::time_point headersDue = Clock::now() + kLifetime;
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (waitReadable(conn.get(), stopRead_.get(), headersDue) != Wait::Ready) return;
    char buf[4096];
    ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
    if (n <= 0) {
      hungUp_ = true;  // a client that gives up at once may leave before its request is out
      return;
    }
    request.append(buf, static_cast<size_t>(n));
  }

  // A GET has nothing more to send, so readability while the answer is held back means the
  // client left. A gate holds it until it opens; then the delay runs.
  if (reply_.gate) reply_.gate->reach();
  int gateFd = reply_.gate ? reply_.gate->fd() : -1;
  Clock::time_point answerDue = Clock::now() + (reply_.gate ? kLifetime : reply_.delay);
  for (;;) {
    Wait w = waitReadable(conn.get(), stopRead_.get(), answerDue, gateFd);
    if (w == Wait::Stopped) return;
    if (w == Wait::Opened) {
      gateFd = -1;
      answerDue = Clock::now() + reply_.delay;
      continue;
    }
    if (w == Wait::TimedOut) {
      if (gateFd >= 0) return;  // the gate never opened
      break;
    }
    char buf[512];
    ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
    if (n <= 0) {
      hungUp_ = true;
      return;
    }
  }
  sendAll(conn.get(), "HTTP/1.1 " + std::to_string(reply_.status) +
                          " Stub\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(reply_.body.size()) + "\r\nConnection: close\r\n\r\n" +
                          reply_.body);
  if (reply_.closed) reachWhenClosed(conn.get());
}

void StubServer::reachWhenClosed(int conn) {
  char buf[512];
  while (waitReadable(conn, stopRead_.get(), Clock::now() + kLifetime) == Wait::Ready) {
    if (::recv(conn, buf, sizeof buf, 0) <= 0) {
      reply_.closed->reach();
      return;
    }
  }
}

RefusedPort::RefusedPort() {
  fd_ = loopbackSocket(port_, false);
}

std::string RefusedPort::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

}  // namespace network::testing
