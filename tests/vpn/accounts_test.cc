#include "vpn/accounts/accounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vpn {
namespace {

using Entries = std::vector<std::tuple<std::string, Protocol, std::string, std::string>>;

Entries entriesOf(const Accounts& accounts) {
  Entries out;
  for (const Account& a : accounts.list()) {
    out.emplace_back(a.name, a.protocol, a.secret, a.address);
  }
  return out;
}

constexpr Protocol L = Protocol::L2tp;
constexpr const char* kKey = "/etc/ipsec.d/private/vpn-server.key";
constexpr Protocol P = Protocol::Pptp;

TEST(Accounts, ReadsTheLinesPppdReads) {
  const struct {
    std::string text;
    Entries entries;
  } cases[] = {
      {"", {}},
      {"# c s secret\n", {}},
      {"u    l2tpd    pw    10.10.10.10\n", {{"u", L, "pw", "10.10.10.10"}}},
      {"u\tpptpd  pw", {{"u", P, "pw", ""}}},
      {"u l2tpd pw # a note\n", {{"u", L, "pw", ""}}},
      {"\"ann lee\" l2tpd \"a b\" *\n", {{"ann lee", L, "a b", "*"}}},
      {"u l2tpd \"say\\\"hi\\\"\" *\n", {{"u", L, "say\"hi\"", "*"}}},
      {"u l2tpd 'single quoted' *\n", {{"u", L, "single quoted", "*"}}},
      {"u l2tpd \"pw#1\" *\r\n", {{"u", L, "pw#1", "*"}}},
      // Another server's accounts are not ours to manage.
      {"u * pw *\nv someserver pw *\n", {}},
      // Lines that do not parse are skipped, the others still read.
      {"u l2tpd \"open\nv l2tpd ok *\n", {{"v", L, "ok", "*"}}},
      {"only two\nv l2tpd ok\n", {{"v", L, "ok", ""}}},
      // The first line for a name and server counts, as for pppd.
      {"u l2tpd first\nu l2tpd second\nu pptpd third\n",
       {{"u", L, "first", ""}, {"u", P, "third", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(entriesOf(Accounts::read(c.text, "")), c.entries);
  }
}

// The operator's own lines, odd spacing and all, come out as they went in; only the line a
// change is about differs.
TEST(Accounts, ChangesTouchOnlyTheirLines) {
  const std::string chap =
      "# my notes\n"
      "carol\tl2tpd   \"her pw\"  *   # from the old server\n"
      "alice    l2tpd    A1    10.10.10.10\n"
      "alice    pptpd    P1    192.168.30.10\n"
      "junk \"open\n"
      "bob    l2tpd    B1    10.10.10.2\n";
  Accounts accounts = Accounts::read(chap, "");
  EXPECT_EQ(accounts.chapSecretsText(), chap);

  accounts.add({"dan", P, "D 2", "192.168.30.3"});
  accounts.setSecret("alice", L, "A2");
  accounts.remove("bob", L);
  EXPECT_EQ(accounts.chapSecretsText(),
            "# my notes\n"
            "carol\tl2tpd   \"her pw\"  *   # from the old server\n"
            "alice    l2tpd    A2    10.10.10.10\n"
            "alice    pptpd    P1    192.168.30.10\n"
            "junk \"open\n"
            "dan    pptpd    \"D 2\"    192.168.30.3\n");
  // Setting what a line already holds is no change.
  accounts.setSecret("alice", P, "P1");
  accounts.setAddress("alice", P, "192.168.30.10");
  EXPECT_THAT(accounts.chapSecretsText(), testing::HasSubstr("alice    pptpd    P1    "));
}

TEST(Accounts, AFreshFileGetsTheHeader) {
  Accounts accounts = Accounts::read("", "");
  accounts.add({"alice", L, "A1", "10.10.10.10"});
  EXPECT_EQ(accounts.chapSecretsText(),
            "# Secrets for authentication using CHAP\n"
            "# client    server    secret    IP addresses\n"
            "alice    l2tpd    A1    10.10.10.10\n");
}

TEST(Accounts, WhatIsWrittenReadsBackTheSame) {
  const std::vector<std::string> secrets = {"a b", "say\"hi\"", "back\\slash", "pw#1", "it's", "x"};
  Accounts accounts = Accounts::read("", "");
  for (size_t i = 0; i < secrets.size(); ++i) {
    accounts.add({"user" + std::to_string(i), L, secrets[i], "10.10.10." + std::to_string(i + 2)});
  }
  Accounts again = Accounts::read(
      accounts.chapSecretsText(),
      accounts.ipsecSecretsText({.psk = "k\"ey", .eapLogins = true, .serverKey = kKey}));
  EXPECT_EQ(entriesOf(again), entriesOf(accounts));
  EXPECT_EQ(again.psk(), "k\"ey");
  EXPECT_EQ(again.eapIdentities().size(), secrets.size());
}

TEST(Accounts, HostsTakenWithinARange) {
  Accounts accounts = Accounts::read(
      "a l2tpd x 10.10.10.2\nb l2tpd x 10.10.10.255\nc pptpd x 10.10.10.3\n"
      "d l2tpd x 10.10.100.4\ne l2tpd x *\nf l2tpd x 10.10.10.07\ng l2tpd x 10.10.10.256\n",
      "");
  // pppd reads "07" as seven.
  EXPECT_EQ(accounts.hostsTaken(L, "10.10.10"), (std::set<int>{2, 7, 255}));
  EXPECT_EQ(accounts.hostsTaken(P, "10.10.10"), (std::set<int>{3}));
}

// An operator's line may allow several addresses, or a subnet: pppd hands out any of them, so
// each is taken. Words after "--" are options, and "!" excludes rather than allows.
TEST(Accounts, HostsTakenCountEveryAddressALineAllows) {
  const struct {
    std::string line;
    std::set<int> hosts;
  } cases[] = {
      {"op l2tpd x 10.10.10.3/32", {3}},
      {"op l2tpd x 10.10.10.3 10.10.10.4", {3, 4}},
      {"op l2tpd x * 10.10.10.5", {5}},
      {"op l2tpd x 10.10.10.8/30", {8, 9, 10, 11}},
      {"op l2tpd x 10.10.10.8/30+", {8, 9, 10, 11}},
      {"op l2tpd x 10.10.10.2 !10.10.10.3", {2}},
      {"op l2tpd x 10.10.10.2 -- 10.10.10.3", {2}},
      {"op l2tpd x 10.10.11.2 10.10.10.0/33 vpn.example", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Accounts::read(c.line + "\n", "").hostsTaken(L, "10.10.10"), c.hosts);
  }
  std::set<int> all;
  for (int h = 1; h <= 255; ++h) all.insert(h);
  EXPECT_EQ(Accounts::read("op l2tpd x 10.0.0.0/8\n", "").hostsTaken(L, "10.10.10"), all);
}

// A line with more than one address comes back whole when a change rewrites it.
TEST(Accounts, ARewrittenLineKeepsEveryAddress) {
  Accounts accounts = Accounts::read("op l2tpd x 10.10.10.3 10.10.10.4 -- mtu 1400\n", "");
  accounts.setSecret("op", L, "new secret");
  EXPECT_EQ(accounts.chapSecretsText(),
            "op    l2tpd    \"new secret\"    10.10.10.3 10.10.10.4 -- mtu 1400\n");
  EXPECT_EQ(Accounts::read(accounts.chapSecretsText(), "").hostsTaken(L, "10.10.10"),
            (std::set<int>{3, 4}));
}

TEST(Accounts, MoveRangeKeepsTheLastOctet) {
  Accounts accounts =
      Accounts::read("a l2tpd x 10.10.10.2\nb l2tpd x *\nc pptpd x 10.10.10.3\n", "");
  accounts.moveRange(L, "10.10.10", "10.10.50");
  EXPECT_EQ(accounts.chapSecretsText(),
            "a    l2tpd    x    10.10.50.2\nb l2tpd x *\nc pptpd x 10.10.10.3\n");
}

// ipsec.secrets: the L2TP accounts are the IKEv2 logins; the operator's lines stay.
class IkevSecrets : public testing::Test {
 protected:
  const std::string chap =
      "alice    l2tpd    A1    10.10.10.10\n"
      "alice    pptpd    P1    192.168.30.10\n"
      "bob    l2tpd    B1    10.10.10.2\n"
      "\"c d\"    l2tpd    C1    10.10.10.3\n";  // no IKEv2 identity
  const std::string secrets =
      "# my key\n"
      "%any %any : PSK \"oldkey\"\n"
      ": RSA /etc/ipsec.d/private/vpn-server.key\n"
      "alice : EAP \"A1\"\n"
      "bob : EAP \"stale\"\n"
      "ops : EAP \"mine\"\n"
      "include /etc/ipsec.d/more.secrets\n";
};

TEST_F(IkevSecrets, SameAccountsSameFile) {
  Accounts accounts = Accounts::read(chap, secrets);
  auto out = accounts.ipsecSecretsText({.psk = "oldkey", .eapLogins = true, .serverKey = kKey});
  // Only bob's line changes: his login follows his L2TP secret.
  EXPECT_EQ(out,
            "# my key\n"
            "%any %any : PSK \"oldkey\"\n"
            ": RSA /etc/ipsec.d/private/vpn-server.key\n"
            "alice : EAP \"A1\"\n"
            "bob : EAP \"B1\"\n"
            "ops : EAP \"mine\"\n"
            "include /etc/ipsec.d/more.secrets\n");
  EXPECT_EQ(accounts.ipsecSecretsText({.psk = std::nullopt, .eapLogins = true, .serverKey = kKey}),
            out);
}

TEST_F(IkevSecrets, ChangesReachTheLogins) {
  Accounts accounts = Accounts::read(chap, secrets);
  accounts.removeEverywhere("alice");
  accounts.add({"eve", L, "E1", "10.10.10.4"});
  accounts.add({"eve", P, "E2", "192.168.30.4"});
  accounts.removeEverywhere("ops");  // a login of IKEv2 alone goes too
  EXPECT_EQ(accounts.ipsecSecretsText({.psk = "newkey", .eapLogins = true, .serverKey = kKey}),
            "# my key\n"
            "%any %any : PSK \"newkey\"\n"
            ": RSA /etc/ipsec.d/private/vpn-server.key\n"
            "bob : EAP \"B1\"\n"
            "include /etc/ipsec.d/more.secrets\n"
            "eve : EAP \"E1\"\n");
  EXPECT_FALSE(accounts.holderOf("alice"));
  EXPECT_FALSE(accounts.holderOf("ops"));
  EXPECT_EQ(accounts.holderOf("eve"), "eve");
}

TEST_F(IkevSecrets, RenamedAccountTakesItsLoginAlong) {
  Accounts accounts = Accounts::read(chap, secrets);
  accounts.rename("alice", L, "zed");
  EXPECT_EQ(accounts.ipsecSecretsText({.psk = std::nullopt, .eapLogins = true, .serverKey = kKey}),
            "# my key\n"
            "%any %any : PSK \"oldkey\"\n"
            ": RSA /etc/ipsec.d/private/vpn-server.key\n"
            "bob : EAP \"B1\"\n"
            "ops : EAP \"mine\"\n"
            "include /etc/ipsec.d/more.secrets\n"
            "zed : EAP \"A1\"\n");
}

TEST_F(IkevSecrets, WithoutIkev2OnlyTheOperatorsLinesStay) {
  Accounts accounts = Accounts::read(chap, secrets);
  EXPECT_EQ(accounts.ipsecSecretsText({.psk = "oldkey", .eapLogins = false, .serverKey = kKey}),
            "# my key\n"
            "%any %any : PSK \"oldkey\"\n"
            "ops : EAP \"mine\"\n"
            "include /etc/ipsec.d/more.secrets\n");
}

TEST_F(IkevSecrets, MissingKeyLinesAreAddedInTheirPlace) {
  Accounts accounts = Accounts::read(chap, "# only a comment\n");
  EXPECT_EQ(accounts.ipsecSecretsText({.psk = "k", .eapLogins = true, .serverKey = kKey}),
            "%any %any : PSK \"k\"\n"
            ": RSA /etc/ipsec.d/private/vpn-server.key\n"
            "# only a comment\n"
            "alice : EAP \"A1\"\n"
            "bob : EAP \"B1\"\n");
  Accounts kept = Accounts::read(chap, "# c\n%any %any : PSK \"k\"\n");
  EXPECT_EQ(kept.ipsecSecretsText({.psk = std::nullopt, .eapLogins = true, .serverKey = kKey}),
            "# c\n%any %any : PSK \"k\"\n"
            ": RSA /etc/ipsec.d/private/vpn-server.key\n"
            "alice : EAP \"A1\"\n"
            "bob : EAP \"B1\"\n");
}

}  // namespace
}  // namespace vpn
