#include "runs.h"

#include <sstream>

#include "netns.h"

namespace divert_test {

std::string installAnswers(const std::string& l2tpRange) {
  return l2tpRange + "\n" + std::string(8, '\n');
}

void prepareDebian(sandbox::Sandbox& sb) {
  sb.osRelease("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n");
}

void prepareRealNetwork(sandbox::Sandbox& sb) {
  prepareDebian(sb);
  sb.real("iptables");
  sb.real("ip");
  sb.realProc(true);
}

std::optional<std::string> kernelUnavailableReason() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (auto why = sandbox::unavailableReason()) return why;
    host::UniqueFd ns = newNetns();
    if (!ns.valid()) return "cannot create a network namespace";
    const std::vector<std::vector<std::string>> probes = {
        {"iptables", "-t", "mangle", "-N", "PROBE"},
        {"iptables", "-t", "mangle", "-A", "PROBE", "-p", "tcp", "-j", "TPROXY", "--on-port", "1",
         "--tproxy-mark", "1"},
        {"ip", "rule", "add", "fwmark", "1", "table", "100"},
        {"ip", "route", "add", "local", "0.0.0.0/0", "dev", "lo", "table", "100"},
    };
    for (const auto& argv : probes) {
      if (auto failure = runIn(ns.get(), argv)) {
        return "TPROXY or policy routing unavailable in a network namespace (xt_TPROXY, "
               "nf_tproxy_ipv4, CONFIG_IP_MULTIPLE_TABLES): " +
               *failure;
      }
    }
    return std::nullopt;
  }();
  return reason;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (line.ends_with(' ')) line.pop_back();  // ip ends some lines with a space
    out.push_back(line);
  }
  return out;
}

}  // namespace divert_test
