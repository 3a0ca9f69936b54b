#include "silent_name_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace host_test {
namespace {

constexpr size_t kHeaderSize = 12;

// The question name of a DNS query ("www.example.org"), or nullopt when it is malformed.
std::optional<std::string> questionName(const unsigned char* packet, size_t size) {
  std::string name;
  for (size_t at = kHeaderSize; at < size;) {
    size_t length = packet[at++];
    if (length == 0) return name;
    if (length > 63 || at + length > size) return std::nullopt;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(packet + at), length);
    at += length;
  }
  return std::nullopt;
}

std::string lastError(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

}  // namespace

SilentNameServer::SilentNameServer(int netnsFd) {
  // setns() moves only the calling thread, and a socket stays in the namespace it was made in.
  std::thread([&] {
    if (::setns(netnsFd, CLONE_NEWNET) != 0) {
      error_ = lastError("setns");
      return;
    }
    socket_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket_.valid()) {
      error_ = lastError("socket");
      return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      error_ = lastError("bind 127.0.0.1:53");
    }
  }).join();
  if (!error_.empty()) return;
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    error_ = lastError("pipe2");
    return;
  }
  stopRead_.reset(stop[0]);
  stopWrite_.reset(stop[1]);
  thread_ = std::thread([this] { serve(); });
}

SilentNameServer::~SilentNameServer() {
  if (thread_.joinable()) {
    (void)::write(stopWrite_.get(), "x", 1);
    thread_.join();
  }
}

std::set<std::string> SilentNameServer::askedNames() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

void SilentNameServer::serve() {
  unsigned char packet[4096];
  for (;;) {
    pollfd fds[2] = {{stopRead_.get(), POLLIN, 0}, {socket_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) return;
    ssize_t n = ::recv(socket_.get(), packet, sizeof packet, MSG_DONTWAIT);
    if (n <= 0) continue;
    if (auto name = questionName(packet, static_cast<size_t>(n))) {
      std::lock_guard lock(mutex_);
      asked_.insert(*name);
    }
  }
}

}  // namespace host_test
