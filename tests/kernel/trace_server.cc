#include "trace_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kernel_test {

TraceServer::TraceServer(Behaviour behaviour, int status, std::string body)
    : behaviour_(behaviour), status_(status), body_(std::move(body)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "trace server: cannot bind 127.0.0.1";
    return;
  }
  port_ = ntohs(addr.sin_port);
  // A bound socket that never listens keeps the port ours and refuses every connection.
  if (behaviour_ == Behaviour::Refuse) return;
  if (::listen(listenFd_, 8) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "trace server: cannot listen";
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

TraceServer::~TraceServer() {
  if (thread_.joinable()) {
    (void)::write(stopPipe_[1], "x", 1);
    thread_.join();
  }
  for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string TraceServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/cdn-cgi/trace";
}

void TraceServer::serve() {
  for (;;) {
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) return;
    int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    answer(conn);
    ::close(conn);
  }
}

void TraceServer::answer(int conn) {
  // Reads the request head; the body of a GET is empty.
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {conn, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[0].revents) return;
    ssize_t n = ::read(conn, buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  ++requests_;

  if (behaviour_ != Behaviour::Hang) {
    size_t announced = body_.size() + (behaviour_ == Behaviour::CutShortBody ? 100 : 0);
    std::string reply = "HTTP/1.1 " + std::to_string(status_) + " Whatever\r\n" +
                        "Content-Type: text/plain\r\nContent-Length: " + std::to_string(announced) +
                        "\r\nConnection: close\r\n\r\n" + body_;
    (void)::write(conn, reply.data(), reply.size());
    if (behaviour_ == Behaviour::Reply) return;
  }
  // Hold the connection open until the client gives up or the server is stopped.
  pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {conn, POLLIN, 0}};
  while (::poll(fds, 2, -1) >= 0 && !fds[0].revents) {
    if (::read(conn, buf, sizeof buf) <= 0) return;
  }
}

}  // namespace kernel_test
