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

host::UniqueFd loopbackListener(uint16_t& port) {
  host::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 8) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int millisUntil(Clock::time_point when) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

enum class Wait { Ready, Stopped, TimedOut };

// Waits for `fd` to become readable, for the stop pipe, or for `until`.
Wait waitReadable(int fd, int stopFd, Clock::time_point until) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int n = ::poll(fds, 2, millisUntil(until));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Wait::TimedOut;
    if (fds[1].revents) return Wait::Stopped;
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

}  // namespace

StubServer::StubServer(StubReply reply) : reply_(std::move(reply)) {
  listener_ = loopbackListener(port_);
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
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }

  // A GET has nothing more to send, so readability during the delay means the client left.
  const Clock::time_point answerDue = Clock::now() + reply_.delay;
  for (;;) {
    Wait w = waitReadable(conn.get(), stopRead_.get(), answerDue);
    if (w == Wait::Stopped) return;
    if (w == Wait::TimedOut) break;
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
}

uint16_t refusedPort() {
  uint16_t port = 0;
  loopbackListener(port);  // closed again at once: the port is free and nothing listens
  return port;
}

}  // namespace network::testing
