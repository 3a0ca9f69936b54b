#include "network/nftables.h"

#include <algorithm>
#include <array>
#include <utility>

namespace network {
namespace {

constexpr std::string_view kTemplate = R"(#!/usr/sbin/nft -f

flush ruleset

table inet filter {
    chain input {
        type filter hook input priority 0;
        udp dport {l2tpPort} meta ipsec missing drop
        ct state established,related accept
        ip protocol icmp accept
        iif lo accept
        udp dport {500,4500,{l2tpPort},{pptpPort}} accept
        accept
    }
    chain forward {
        type filter hook forward priority 0;
        ct state established,related accept
        ip saddr {l2tpRange}.0/24 accept
        ip saddr {pptpRange}.0/24 accept
        accept
    }
    chain output {
        type filter hook output priority 0;
        accept
    }
}

table ip nat {
    chain prerouting {
        type nat hook prerouting priority 0;
        accept
    }
    chain postrouting {
        type nat hook postrouting priority 100;
        oifname "{egressInterface}" masquerade
    }
    chain output {
        type nat hook output priority 0;
        accept
    }
}
)";

}  // namespace

std::optional<std::string> pptpPortOf(std::string_view ruleset) {
  constexpr std::string_view kOpen = "udp dport {500,4500,";
  const size_t at = ruleset.find(kOpen);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t end = ruleset.find("} accept", at);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view ports = ruleset.substr(at + kOpen.size(), end - at - kOpen.size());
  const size_t comma = ports.rfind(',');
  if (comma == std::string_view::npos || comma + 1 == ports.size()) return std::nullopt;
  return std::string(ports.substr(comma + 1));
}

std::string ikev2ForwardRules(std::string_view pool) {
  std::string rules;
  for (std::string_view direction : {"saddr", "daddr"}) {
    rules += "        ip " + std::string(direction) + " " + std::string(pool) +
             ".0/24 tcp flags syn tcp option maxseg size > 1360 tcp option maxseg size set 1360\n";
  }
  return rules;
}

std::string nftablesRuleset(std::string_view l2tpPort, std::string_view pptpPort,
                            std::string_view l2tpRange, std::string_view pptpRange,
                            std::string_view egressInterface,
                            const std::optional<std::string>& ikev2Pool,
                            const std::optional<FleetFirewall>& fleet) {
  const std::array<std::pair<std::string_view, std::string_view>, 5> values = {{
      {"{l2tpPort}", l2tpPort},
      {"{pptpPort}", pptpPort},
      {"{l2tpRange}", l2tpRange},
      {"{pptpRange}", pptpRange},
      {"{egressInterface}", egressInterface},
  }};
  // One pass over the template, so a value that happens to look like a placeholder stays as is.
  std::string out;
  std::string_view rest = kTemplate;
  while (!rest.empty()) {
    bool substituted = false;
    for (const auto& [placeholder, value] : values) {
      if (rest.starts_with(placeholder)) {
        out += value;
        rest.remove_prefix(placeholder.size());
        substituted = true;
        break;
      }
    }
    if (!substituted) {
      out += rest.front();
      rest.remove_prefix(1);
    }
  }
  if (ikev2Pool) {
    constexpr std::string_view kForward = "type filter hook forward priority 0;\n";
    out.insert(out.find(kForward) + kForward.size(), ikev2ForwardRules(*ikev2Pool));
  }
  if (fleet) {
    const std::string ours = "{ \"lo\", \"" + fleet->linkInterface + "\" }";
    const std::string link = "\"" + fleet->linkInterface + "\"";
    constexpr std::string_view kInput = "meta ipsec missing drop\n";
    out.insert(out.find(kInput) + kInput.size(),
               "        udp dport { " + fleet->closedPorts + " } iifname != " + ours + " drop\n" +
                   "        ip daddr " + fleet->linkSubnet + " iifname != " + ours + " drop\n");
    // Ahead of the conntrack accept: a flow that began before the rules must not go on.
    constexpr std::string_view kForward = "type filter hook forward priority 0;\n";
    out.insert(out.find(kForward) + kForward.size(),
               "        iifname " + link + " drop\n        oifname " + link + " drop\n");
    constexpr std::string_view kOutput = "type filter hook output priority 0;\n";
    out.insert(out.find(kOutput) + kOutput.size(),
               "        ip daddr " + fleet->linkSubnet + " oifname != " + ours + " drop\n" +
                   "        udp dport { " + fleet->rootOnlyPorts + " } meta skuid != 0 drop\n");
  }
  return out;
}

std::string egressInterfaceFrom(std::string_view routeGetOutput) {
  std::string_view line = routeGetOutput.substr(0, routeGetOutput.find('\n'));
  auto nextWord = [&line]() {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
      line = {};
      return std::string_view{};
    }
    line.remove_prefix(start);
    size_t end = std::min(line.find_first_of(" \t"), line.size());
    std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    return word;
  };
  for (std::string_view word = nextWord(); !word.empty(); word = nextWord()) {
    if (word == "dev") return std::string(nextWord());
  }
  return "";
}

}  // namespace network
