#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace network {

// The server's IPv4 address as the echo services see it (they are asked over IPv4 only), or
// "127.0.0.1" when none gives a usable answer before the deadline. Never fails and prints
// nothing.
std::string getPublicIP();
std::string getPublicIP(const std::vector<std::string>& endpoints,
                        std::chrono::milliseconds deadline);

// The answer goes into /etc/ipsec.conf as it is, so only a bare IPv4 or IPv6 address passes:
// an HTML page or a forged reply carrying further lines must never get there.
bool isUsableAnswer(std::string_view trimmed);

}  // namespace network
