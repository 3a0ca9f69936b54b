#include "network/public_ip.h"

#include <arpa/inet.h>

#include "host/http_race.h"
#include "host/text.h"
#include "network/settings.h"

namespace network {

bool isUsableAnswer(std::string_view trimmed) {
  // inet_pton stops at a NUL, which would let whatever follows it through.
  if (trimmed.find('\0') != std::string_view::npos) return false;
  const std::string text(trimmed);
  unsigned char address[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

std::string getPublicIP(const std::vector<std::string>& endpoints,
                        std::chrono::milliseconds deadline) {
  // Asked over IPv4 alone: the VPN's pools, NAT and rules are IPv4, and a dual-stack host
  // asked over IPv6 would name an address that IPv4-only phones cannot reach.
  auto body = host::firstUsableBody(
      endpoints, deadline,
      [](std::string_view text) { return isUsableAnswer(host::trimSpace(text)); },
      host::IpVersion::V4);
  // Why no endpoint answered is not shown: the promise is to fall back without a word.
  return body.succeeded() ? std::string(host::trimSpace(*body)) : "127.0.0.1";
}

std::string getPublicIP() {
  return getPublicIP(publicIPEndpoints, publicIPDeadline);
}

}  // namespace network
