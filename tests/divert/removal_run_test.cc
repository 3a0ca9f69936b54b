// -rm through the real binary with recording stand-ins.

#include <gtest/gtest.h>

#include "runs.h"
#include "skip.h"

namespace divert_test {
namespace {

std::vector<std::string> removalLog(const std::string& port) {
  return {
      "bash -c systemctl stop xl2tpd strongswan-starter strongswan pptpd 2>/dev/null || true",
      "systemctl stop xl2tpd strongswan-starter strongswan pptpd",
      "bash -c systemctl disable xl2tpd strongswan-starter strongswan pptpd 2>/dev/null || true",
      "systemctl disable xl2tpd strongswan-starter strongswan pptpd",
      "apt purge -y xl2tpd strongswan pptpd",
      "iptables -t mangle -D PREROUTING -j SINGBOX",
      "iptables -t mangle -F SINGBOX",
      "iptables -t mangle -X SINGBOX",
      "/bin/ip route del local 0.0.0.0/0 dev lo table 100",
      "/bin/ip rule del fwmark 1 table 100",
      "iptables -D INPUT -p tcp --dport " + port + " -j DROP",
      "iptables -D INPUT -p udp --dport " + port + " -j DROP",
  };
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::string port;   // as the commands must name it
  bool aptInstalled;  // without apt the purge fails to start and shows nothing
};

// Every tool but apt complains on both streams and fails: none of it may reach the operator,
// and no failure may stop the sequence.
TEST(RemovalRun, ShowsOnlyItsLinesAndThePurge) {
  if (auto why = sandbox::unavailableReason()) VPN_SKIP(*why);
  const Case cases[] = {
      {"empty answer", {"-rm"}, "\n", "12345", true},
      {"end of input", {"-rm"}, "", "12345", true},
      {"typed port, trimmed", {"-rm"}, " \t2080  \n", "2080", true},
      {"not a number", {"-rm"}, "http\n", "http", true},
      {"-out ignored", {"-out", "-rm"}, "8080\n", "8080", true},
      {"-ikev2 ignored", {"-ikev2", "-rm"}, "\n", "12345", true},
      {"no apt", {"-rm"}, "\n", "12345", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sb;
    prepareDebian(sb);
    const std::string noisy = "echo \"noise $*\"; echo noise >&2; exit 1";
    for (const char* tool : {"systemctl", "iptables", "/bin/ip"}) sb.script(tool, noisy);
    if (c.aptInstalled) {
      sb.script("apt", "echo \"apt says $*\"; echo apt-warning >&2; exit 100");
    } else {
      sb.missing("apt");
    }

    const sandbox::RunResult r = sb.run(c.args, c.input);

    EXPECT_EQ(r.exitStatus, 0);
    const std::string aptOut = c.aptInstalled ? "apt says purge -y xl2tpd strongswan pptpd\n" : "";
    EXPECT_EQ(r.out, kRemovalQuestion + kRemovalStart + aptOut + kRemovalDone);
    EXPECT_EQ(r.err, c.aptInstalled ? "apt-warning\n" : "");
    std::vector<std::string> expected = removalLog(c.port);
    if (!c.aptInstalled) std::erase(expected, "apt purge -y xl2tpd strongswan pptpd");
    EXPECT_EQ(sandbox::joined(r.log), expected);
  }
}

}  // namespace
}  // namespace divert_test
