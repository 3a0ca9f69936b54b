/*
 * Checks the text of the generated nft ruleset and the two parsers beside it, one reading the PPTP
 * port back from a ruleset and one taking the outgoing interface from the route lookup's output.
 * Most tests compare strings only and need no privileges. The last one writes the generated
 * variants to a temporary file and has the real nft parse them, which catches syntax that a string
 * comparison cannot judge.
 */
#include "network/nftables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/command.h"
#include "skip.h"

namespace network {
namespace {

// The whole text is compared, so rule order counts. The drop for 1701 without IPsec has to stand
// above the accepts, because an accept ends the chain for that packet and the drop would no longer
// be reached.
TEST(NftablesRuleset, DefaultAnswers) {
  EXPECT_EQ(nftablesRuleset("1701", "1723", "10.10.10", "192.168.30", "eth0"),
            R"(#!/usr/sbin/nft -f

flush ruleset

table inet filter {
    chain input {
        type filter hook input priority 0;
        udp dport 1701 meta ipsec missing drop
        ct state established,related accept
        ip protocol icmp accept
        iif lo accept
        udp dport {500,4500,1701,1723} accept
        accept
    }
    chain forward {
        type filter hook forward priority 0;
        ct state established,related accept
        ip saddr 10.10.10.0/24 accept
        ip saddr 192.168.30.0/24 accept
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
        oifname "eth0" masquerade
    }
    chain output {
        type nat hook output priority 0;
        accept
    }
}
)");
}

TEST(NftablesRuleset, ValuesGoInUnchanged) {
  // The first value looks like a name in braces and must come out literally: if inserted text were
  // scanned again, it could turn into "x". The leading space of " 10.0.0" also survives, hence the
  // two spaces after saddr below.
  std::string text = nftablesRuleset("{pptpPort}", "x", " 10.0.0", "r", "a b");
  EXPECT_NE(text.find("udp dport {pptpPort} meta ipsec missing drop\n"), std::string::npos);
  EXPECT_NE(text.find("udp dport {500,4500,{pptpPort},x} accept\n"), std::string::npos);
  EXPECT_NE(text.find("ip saddr  10.0.0.0/24 accept\n"), std::string::npos);
  EXPECT_NE(text.find("oifname \"a b\" masquerade\n"), std::string::npos);
}

// An export reads the PPTP port back from the ruleset the installation wrote.
TEST(NftablesRuleset, PptpPortReadsBack) {
  for (const char* port : {"1723", "443", "65535"}) {
    // With 443 the set reads {500,4500,1701,443}, and its last entry is the one to return. The
    // pool argument adds the clamp rules, whose numbers must not disturb the result.
    EXPECT_EQ(pptpPortOf(nftablesRuleset("1701", port, "10.10.10", "192.168.30", "eth0", "10.10.20")),
              port);
  }
  EXPECT_EQ(pptpPortOf("flush ruleset\n"), std::nullopt);
  // A set that ends in a comma has no port to give, so the result is nullopt and not an empty
  // string.
  EXPECT_EQ(pptpPortOf("udp dport {500,4500,} accept"), std::nullopt);
}

// The IKEv2 pool only adds the MSS clamp at the top of the forward chain; every other line
// stays as it is without it.
TEST(NftablesRuleset, Ikev2PoolClampsItsHandshakes) {
  const std::string plain = nftablesRuleset("1701", "1723", "10.10.10", "192.168.30", "eth0");
  const std::string withPool = nftablesRuleset("1701", "1723", "10.10.10", "192.168.30", "eth0",
                                               std::optional<std::string>("10.10.20"));
  const std::string forward = "        type filter hook forward priority 0;\n";
  const std::string clamp =
      "        ip saddr 10.10.20.0/24 tcp flags syn tcp option maxseg size > 1360 "
      "tcp option maxseg size set 1360\n"
      "        ip daddr 10.10.20.0/24 tcp flags syn tcp option maxseg size > 1360 "
      "tcp option maxseg size set 1360\n";
  std::string expected = plain;
  // Inserted right after the hook line, above the ct state accept. A SYN-ACK already counts as
  // established, so a clamp below that accept would never see it.
  expected.insert(expected.find(forward) + forward.size(), clamp);
  EXPECT_EQ(withPool, expected);
  EXPECT_EQ(ikev2ForwardRules("10.10.20"), clamp);
}

// Only a whole word "dev" on the first line counts, followed by a space or a tab; with nothing
// after it the answer is empty.
TEST(EgressInterface, WordAfterDev) {
  const struct {
    std::string output;
    std::string expected;
  } cases[] = {
      {"8.8.8.8 via 10.0.0.1 dev eth0 src 10.0.0.2 uid 0\n    cache", "eth0"},
      {"8.8.8.8 dev ens3 src 1.2.3.4 uid 0", "ens3"},
      {"8.8.8.8 via 10.0.0.1 dev\tenp1s0 src 10.0.0.2", "enp1s0"},
      {"RTNETLINK answers: Network is unreachable", ""},
      {"", ""},
      {"8.8.8.8 via 10.0.0.1 dev", ""},
      {"8.8.8.8 via 10.0.0.1 src 10.0.0.2\n    dev eth1", ""},
      {"8.8.8.8 via 10.0.0.1 devx eth0 src 10.0.0.2", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(egressInterfaceFrom(c.output), c.expected) << '"' << c.output << '"';
  }
}

// nft checks the file against a fresh network namespace's empty ruleset, never the host's.
TEST(NftablesRuleset, AcceptedByNft) {
  if (::geteuid() != 0) VPN_SKIP("needs root to enter a new network namespace");
  if (host::runCommandOutput("nft", {"--version"}).failed()) VPN_SKIP("nft is not installed");

  // mkdtemp replaces the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/nftables_test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::string file = dir / "nftables.conf";
  // "eth7" does not exist in the new namespace, as the NIC does not yet when the file is
  // loaded early at boot.
  for (const char* egress : {"lo", "eth7"}) {
    SCOPED_TRACE(egress);
    for (const auto& ikev2 :
         {std::optional<std::string>(), std::optional<std::string>("10.10.20")}) {
      // Alone, a fleet's hub and a member.
      for (const auto& fleet : {std::optional<FleetFirewall>(),
                                std::optional<FleetFirewall>({"wg-fleet", "10.77.0.0/24", "1812-1815", "1812-1815, 3799"}),
                                std::optional<FleetFirewall>({"wg-fleet", "10.77.0.0/24", "3799", "1812-1815, 3799"})}) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // nft opens it; each round truncates the previous text.
        std::ofstream(file) << nftablesRuleset("1701", "1723", "10.10.10", "192.168.30", egress,
                                               ikev2, fleet);
        auto check = host::runCommandOutput("unshare", {"-n", "nft", "-c", "-f", file});
        // Must be an ASSERT, since the next line dereferences the result.
        ASSERT_FALSE(check.failed()) << check.error();
        EXPECT_EQ(*check, "");
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace network
