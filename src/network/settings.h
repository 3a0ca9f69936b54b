#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace network {

// Address-echo services asked at once for the server's public address; list order gives no
// preference. Host names only: a literal address would break when a service moves.
inline const std::vector<std::string> publicIPEndpoints = {
    "http://api.ipify.org", "http://ipv4.icanhazip.com", "http://checkip.amazonaws.com",
    "http://ident.me",      "http://4.ipw.cn",           "http://ifconfig.me/ip",
};

inline constexpr std::chrono::milliseconds publicIPDeadline = std::chrono::seconds(5);

}  // namespace network
