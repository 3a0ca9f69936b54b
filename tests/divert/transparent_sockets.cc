#include "transparent_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace divert_test {
namespace {

sockaddr_in endpoint(const std::string& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  return sa;
}

std::string text(const sockaddr_in& sa) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(sa.sin_port));
}

bool readable(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, waitMs) == 1;
}

}  // namespace

host::UniqueFd transparentSocket(int type, uint16_t port) {
  host::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  const int on = 1;
  if (!fd.valid() || ::setsockopt(fd.get(), SOL_IP, IP_TRANSPARENT, &on, sizeof on) != 0 ||
      ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return {};
  }
  if (type == SOCK_DGRAM &&
      ::setsockopt(fd.get(), SOL_IP, IP_RECVORIGDSTADDR, &on, sizeof on) != 0) {
    return {};
  }
  sockaddr_in sa = endpoint("0.0.0.0", port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return {};
  if (type == SOCK_STREAM && ::listen(fd.get(), 8) != 0) return {};
  return fd;
}

int connectTo(const std::string& address, uint16_t port, int waitMs) {
  host::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in sa = endpoint(address, port);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : errno;
}

int sendDatagram(const std::string& address, uint16_t port, const std::string& payload) {
  host::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  sockaddr_in sa = endpoint(address, port);
  ssize_t n = ::sendto(fd.get(), payload.data(), payload.size(), 0,
                       reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return n < 0 ? errno : 0;
}

std::optional<std::string> acceptedDestination(int listener, int waitMs) {
  if (!readable(listener, waitMs)) return std::nullopt;
  host::UniqueFd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn.valid()) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(conn.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return std::nullopt;
  }
  return text(local);
}

bool somethingPending(int fd) {
  return readable(fd, 0);
}

std::optional<Datagram> receivedDatagram(int fd, int waitMs) {
  if (!readable(fd, waitMs)) return std::nullopt;
  char data[512];
  char control[CMSG_SPACE(sizeof(sockaddr_in))];
  iovec iov{data, sizeof data};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_ORIGDSTADDR) {
      sockaddr_in original{};
      std::memcpy(&original, CMSG_DATA(c), sizeof original);
      return Datagram{text(original), std::string(data, static_cast<size_t>(n))};
    }
  }
  return std::nullopt;
}

}  // namespace divert_test
