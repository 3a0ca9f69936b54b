#include "divert/removal_commands.h"

namespace divert {

std::vector<RemovalCommand> removalCommands(std::string_view port) {
  using host::Output;
  const std::string p(port);
  return {
      {{"bash", "-c",
        "systemctl stop xl2tpd strongswan-starter strongswan pptpd 2>/dev/null || true"},
       Output::Discard},
      {{"bash", "-c",
        "systemctl disable xl2tpd strongswan-starter strongswan pptpd 2>/dev/null || true"},
       Output::Discard},
      {{"apt", "purge", "-y", "xl2tpd", "strongswan", "pptpd"}, Output::Terminal},
      // iptables deletes a chain only once nothing jumps to it and it is empty.
      {{"iptables", "-t", "mangle", "-D", "PREROUTING", "-j", "SINGBOX"}, Output::Discard},
      {{"iptables", "-t", "mangle", "-F", "SINGBOX"}, Output::Discard},
      {{"iptables", "-t", "mangle", "-X", "SINGBOX"}, Output::Discard},
      {{"/bin/ip", "route", "del", "local", "0.0.0.0/0", "dev", "lo", "table", "100"},
       Output::Discard},
      {{"/bin/ip", "rule", "del", "fwmark", "1", "table", "100"}, Output::Discard},
      {{"iptables", "-D", "INPUT", "-p", "tcp", "--dport", p, "-j", "DROP"}, Output::Discard},
      {{"iptables", "-D", "INPUT", "-p", "udp", "--dport", p, "-j", "DROP"}, Output::Discard},
  };
}

}  // namespace divert
