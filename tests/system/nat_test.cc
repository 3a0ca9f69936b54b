#include <gtest/gtest.h>

#include "generated_etc.h"
#include "host/files.h"
#include "isolated_run.h"

namespace systemtest {
namespace {

// The installer's /etc/nftables.conf, as its builder in src/network is to produce it; this
// copy goes once that builder is in the tree.
std::string nftablesRuleset(const std::string& l2tpPort, const std::string& pptpPort,
                            const std::string& l2tpRange, const std::string& pptpRange,
                            const std::string& egress) {
  return "#!/usr/sbin/nft -f\n"
         "\n"
         "flush ruleset\n"
         "\n"
         "table inet filter {\n"
         "    chain input {\n"
         "        type filter hook input priority 0;\n"
         "        ct state established,related accept\n"
         "        ip protocol icmp accept\n"
         "        iif lo accept\n"
         "        udp dport {500,4500," +
         l2tpPort + "," + pptpPort +
         "} accept\n"
         "        accept\n"
         "    }\n"
         "    chain forward {\n"
         "        type filter hook forward priority 0;\n"
         "        ct state established,related accept\n"
         "        ip saddr " +
         l2tpRange +
         ".0/24 accept\n"
         "        ip saddr " +
         pptpRange +
         ".0/24 accept\n"
         "        accept\n"
         "    }\n"
         "    chain output {\n"
         "        type filter hook output priority 0;\n"
         "        accept\n"
         "    }\n"
         "}\n"
         "\n"
         "table ip nat {\n"
         "    chain prerouting {\n"
         "        type nat hook prerouting priority 0;\n"
         "        accept\n"
         "    }\n"
         "    chain postrouting {\n"
         "        type nat hook postrouting priority 100;\n"
         "        oif \"" +
         egress +
         "\" masquerade\n"
         "    }\n"
         "    chain output {\n"
         "        type nat hook output priority 0;\n"
         "        accept\n"
         "    }\n"
         "}\n";
}

struct NatCase {
  std::string l2tpPort, pptpPort, l2tpRange, pptpRange;
  std::string egress;      // the interface the ruleset is written for
  std::string seenSource;  // what the peer must see for the client 10.10.10.5
};

// Only the server's interface toward the peer, "to-peer", is the real way out; a ruleset
// written for another interface must leave the client's address untouched. (nft refuses the
// whole file when the named interface does not exist, so the control names one that does.)
TEST(Nftables, RealNftLoadsTheRulesetAndMasqueradesOnlyTheEgressInterface) {
  if (auto why = isolationUnavailable({"nft", "ss", "timeout"})) GTEST_SKIP() << *why;
  const NatCase cases[] = {
      {"1701", "1723", "10.10.10", "192.168.30", "to-peer", "198.51.100.1"},
      {"1702", "1724", "10.10.10", "172.16.5", "to-peer", "198.51.100.1"},
      {"1701", "1723", "10.10.10", "192.168.30", "to-client", "10.10.10.5"},
  };
  for (const NatCase& c : cases) {
    SCOPED_TRACE(c.egress + " " + c.l2tpPort + "/" + c.pptpPort);
    TempDir work;
    const std::string ruleset = work.path() + "/nftables.conf";
    host::writeFile(
        ruleset, nftablesRuleset(c.l2tpPort, c.pptpPort, c.l2tpRange, c.pptpRange, c.egress), 0755);
    IsolatedRun run = runIsolated("nat.sh", {ruleset, TCP_SOURCE_ECHO});
    if (auto why = run.skipReason()) GTEST_SKIP() << *why;
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.fact("nft-status"), "0") << run.output;
    // "flush ruleset" leaves only the installer's two tables.
    EXPECT_EQ(run.fact("tables"), "table inet filter table ip nat ") << run.output;
    EXPECT_EQ(run.fact("seen-source"), c.seenSource) << run.output;
  }
}

}  // namespace
}  // namespace systemtest
