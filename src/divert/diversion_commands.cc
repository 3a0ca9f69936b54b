#include "divert/diversion_commands.h"

#include <array>

#include "host/text.h"

namespace divert {
namespace {

// Traffic to these stays local or on the LAN: the server itself, the other clients, loopback,
// link-local, multicast and reserved space are never handed to the proxy.
constexpr std::array<std::string_view, 8> kReservedNetworks = {
    "0.0.0.0/8",     "10.0.0.0/8",     "127.0.0.0/8", "169.254.0.0/16",
    "172.16.0.0/12", "192.168.0.0/16", "224.0.0.0/4", "240.0.0.0/4",
};

}  // namespace

std::vector<std::vector<std::string>> diversionCommands(
    std::string_view l2tpRange, std::string_view port,
    const std::optional<std::string>& ikev2Pool) {
  std::vector<std::string> sources = {std::string(l2tpRange) + ".0/24"};
  if (ikev2Pool) sources.push_back(*ikev2Pool + ".0/24");
  const std::string p(port);
  std::vector<std::vector<std::string>> commands = {
      {"/bin/ip", "rule", "add", "fwmark", "1", "table", "100"},
      {"/bin/ip", "route", "add", "local", "0.0.0.0/0", "dev", "lo", "table", "100"},
      {"iptables", "-t", "mangle", "-N", "SINGBOX"},
  };
  for (std::string_view network : kReservedNetworks) {
    commands.push_back(
        {"iptables", "-t", "mangle", "-A", "SINGBOX", "-d", std::string(network), "-j", "RETURN"});
  }
  for (const std::string& clients : sources) {
    for (const char* protocol : {"tcp", "udp"}) {
      commands.push_back({"iptables", "-t", "mangle", "-A", "SINGBOX", "-s", clients, "-p",
                          protocol, "-j", "TPROXY", "--on-port", p, "--tproxy-mark", "1"});
    }
  }
  commands.push_back({"iptables", "-t", "mangle", "-A", "PREROUTING", "-j", "SINGBOX"});
  // Each insert goes to the top, so UDP ends up first.
  for (const char* protocol : {"tcp", "udp"}) {
    commands.push_back({"iptables", "-I", "INPUT", "-p", protocol, "--dport", p, "-j", "DROP"});
  }
  return commands;
}

std::string divertedPortOf(std::string_view mangleRules) {
  constexpr std::string_view kPort = " --on-port ";
  for (std::string_view line : host::lines(mangleRules)) {
    const size_t at = line.find(kPort);
    if (!line.starts_with("-A SINGBOX ") || line.find(" -j TPROXY") == std::string_view::npos ||
        at == std::string_view::npos) {
      continue;
    }
    const std::string_view rest = line.substr(at + kPort.size());
    return std::string(rest.substr(0, rest.find(' ')));
  }
  return "";
}

}  // namespace divert
