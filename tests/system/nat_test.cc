#include <gtest/gtest.h>

#include "generated_etc.h"
#include "host/files.h"
#include "isolated_run.h"
#include "network/nftables.h"
#include "skip.h"

namespace systemtest {
namespace {

struct NatCase {
  std::string l2tpPort, pptpPort, l2tpRange, pptpRange;
  std::string egress;      // the interface the ruleset is written for
  std::string seenSource;  // what the peer must see for the client 10.10.10.5
};

// Only the server's interface toward the peer, "to-peer", is the real way out; a ruleset
// written for another interface must leave the client's address untouched. The ruleset is
// loaded before either interface exists, as it is at boot.
TEST(Nftables, RealNftLoadsTheRulesetAndMasqueradesOnlyTheEgressInterface) {
  if (auto why = isolationUnavailable({"nft", "ss", "timeout"})) VPN_SKIP(*why);
  const NatCase cases[] = {
      {"1701", "1723", "10.10.10", "192.168.30", "to-peer", "198.51.100.1"},
      {"1702", "1724", "10.10.10", "172.16.5", "to-peer", "198.51.100.1"},
      {"1701", "1723", "10.10.10", "192.168.30", "to-client", "10.10.10.5"},
      {"1701", "1723", "10.10.10", "192.168.30", "eth9", "10.10.10.5"},
  };
  for (const NatCase& c : cases) {
    SCOPED_TRACE(c.egress + " " + c.l2tpPort + "/" + c.pptpPort);
    TempDir work;
    const std::string ruleset = work.path() + "/nftables.conf";
    put(ruleset,
        network::nftablesRuleset(c.l2tpPort, c.pptpPort, c.l2tpRange, c.pptpRange, c.egress), 0755);
    IsolatedRun run = runIsolated("nat.sh", {ruleset, TCP_SOURCE_ECHO, c.l2tpPort, c.pptpPort});
    if (auto why = run.skipReason()) VPN_SKIP(*why);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.fact("nft-status"), "0") << run.output;
    // "flush ruleset" leaves only the installer's two tables.
    EXPECT_EQ(run.fact("tables"), "table inet filter table ip nat ") << run.output;
    EXPECT_EQ(run.fact("seen-source"), c.seenSource) << run.output;
    // L2TP that did not come through IPsec is dropped; the PPTP port's datagram passes.
    EXPECT_EQ(run.fact("udp-passed"), "0/1") << run.output;
    // Also on a flow that conntrack already knows: a session whose SA went away must not go
    // on in clear.
    EXPECT_EQ(run.fact("established-arrived"), "3") << run.output;
    EXPECT_EQ(run.fact("established-passed"), "0") << run.output;
  }
}

// A fleet's server: a VPN user's packets never enter the link, not to the hub and not to the
// server's own end of it, and only root sends to the fleet's RADIUS ports, on loopback and
// across the link. Without the fleet's rules all of them pass.
TEST(Nftables, TheFleetsLinkAndRadiusPortsAreTheServersOwn) {
  if (auto why = isolationUnavailable({"nft", "ss", "setpriv", "python3"})) VPN_SKIP(*why);
  const network::FleetFirewall fleet{"wg-fleet", "10.77.0.0/24", "3799", "1812-1815, 3799"};
  for (const bool inFleet : {true, false}) {
    SCOPED_TRACE(inFleet ? "member" : "alone");
    TempDir work;
    const std::string ruleset = work.path() + "/nftables.conf";
    put(ruleset,
        network::nftablesRuleset("1701", "1723", "10.10.10", "192.168.30", "to-client",
                                 std::nullopt,
                                 inFleet ? std::optional(fleet) : std::nullopt),
        0755);
    IsolatedRun run = runIsolated("fleet_firewall.sh", {ruleset, work.path()});
    if (auto why = run.skipReason()) VPN_SKIP(*why);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.fact("nft-status"), "0") << run.output;
    EXPECT_EQ(run.fact("member-to-hub"), "1") << run.output;
    EXPECT_EQ(run.fact("client-to-member"), "1") << run.output;
    EXPECT_EQ(run.fact("client-to-hub"), inFleet ? "0" : "1") << run.output;
    EXPECT_EQ(run.fact("client-to-member-link"), inFleet ? "0" : "1") << run.output;
    EXPECT_EQ(run.fact("root-sends"), "1/1") << run.output;
    EXPECT_EQ(run.fact("nobody-sends"), inFleet ? "0/0/0" : "1/1/1") << run.output;
  }
}

}  // namespace
}  // namespace systemtest
