#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace divert {

// The argument vectors that divert the L2TP clients' TCP and UDP traffic into a transparent
// proxy on `port`: policy routing for mark 1, the mangle chain SINGBOX and its jump, and two
// DROP rules so the proxy cannot be reached directly. `port` is passed on as typed. The IKEv2
// pool, when there is one, gets the same two TPROXY rules right after the L2TP range's.
std::vector<std::vector<std::string>> diversionCommands(
    std::string_view l2tpRange, std::string_view port,
    const std::optional<std::string>& ikev2Pool = std::nullopt);

// The port that live diversion rules send to, as `iptables -t mangle -S SINGBOX` prints them;
// empty when they send nowhere.
std::string divertedPortOf(std::string_view mangleRules);

}  // namespace divert
