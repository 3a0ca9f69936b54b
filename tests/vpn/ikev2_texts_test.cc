/*
 * Checks the texts IKEv2 adds to the installation: the address pool, the plan made from the flag
 * and the answers, the conn section and the EAP secrets. Expected results are written out as
 * literals, because strongSwan reads these lines and a changed word or quote alters what they
 * mean. The secrets tests build a whole set of fresh files and look below the PSK line, where the
 * key comes first, then the main L2TP account, then its batch accounts.
 */
#include "vpn/ikev2/texts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "lines.h"
#include "sample_answers.h"
#include "vpn/accounts/names.h"
#include "vpn/ikev2/plan.h"

namespace vpn {
namespace {

// The pool starts at 10.10.20 and moves up in its third number past the other two ranges. With 20
// and 21 taken, in either order, it becomes 10.10.22.
TEST(Ikev2Pool, NeverTheL2tpOrPptpRange) {
  const struct {
    std::string l2tp, pptp, pool;
  } cases[] = {
      {"10.10.10", "192.168.30", "10.10.20"}, {"10.10.20", "192.168.30", "10.10.21"},
      {"10.10.10", "10.10.20", "10.10.21"},   {"10.10.20", "10.10.21", "10.10.22"},
      {"10.10.21", "10.10.20", "10.10.22"},
  };
  for (const auto& c : cases) {
    InstallAnswers a = sampleAnswers();
    a.l2tpRange = c.l2tp;
    a.pptpRange = c.pptp;
    EXPECT_EQ(ikev2Pool(a), c.pool) << c.l2tp << " " << c.pptp;
  }
}

TEST(Ikev2Plan, DecidedOnceFromTheFlagAndTheAnswers) {
  InstallAnswers a = sampleAnswers();
  // Putting L2TP on 10.10.20 pushes the pool to 10.10.21, which tells a pool worked out from these
  // answers apart from a fixed default.
  a.l2tpRange = "10.10.20";
  const Ikev2Plan off = planIkev2(false, a);
  EXPECT_FALSE(off.enabled);
  const Ikev2Plan on = planIkev2(true, a);
  EXPECT_TRUE(on.enabled);
  EXPECT_EQ(on.pool, "10.10.21");
  EXPECT_EQ(on.serverId, a.serverIP);
  EXPECT_EQ(on.clientPool(), "10.10.21");
  EXPECT_EQ(off.clientPool(), std::nullopt);
}

TEST(Ikev2Conn, OverridesWhatDefaultForces) {
  EXPECT_EQ(ikev2Conn(Ikev2Plan::on("10.10.20", sampleAnswers().serverIP), defaultDnsServers()),
            "\n"
            "conn IKEv2-EAP\n"
            "    keyexchange=ikev2\n"
            "    ike=aes256-sha256-modp2048,aes256gcm16-prfsha256-ecp256-curve25519-modp2048,"
            "aes256-sha256-ecp256,aes256-sha1-modp1024,aes128-sha1-modp1024\n"
            "    esp=aes256gcm16,aes256-sha256,aes256-sha1,aes128-sha1\n"
            "    left=%any\n"
            "    leftid=203.0.113.7\n"
            "    leftauth=pubkey\n"
            "    leftcert=/etc/ipsec.d/certs/vpn-server.crt\n"
            "    leftsendcert=always\n"
            "    leftsubnet=0.0.0.0/0\n"
            "    right=%any\n"
            "    rightid=%any\n"
            "    rightauth=eap-mschapv2\n"
            "    eap_identity=%identity\n"
            "    rightsourceip=10.10.20.0/24\n"
            "    rightdns=8.8.8.8,114.114.114.114\n"
            "    ikelifetime=480m\n"
            "    lifetime=60m\n"
            "    rekey=yes\n"
            "    reauth=no\n"
            "    dpdaction=clear\n"
            "    dpddelay=300s\n"
            "    auto=add\n");
}

// The lines after the PSK in a fresh ipsec.secrets.
std::vector<std::string> ikev2Lines(const InstallAnswers& a, const BatchSecrets& b) {
  auto lines = linesOf(madeFreshFiles(a, true, b).ipsecSecrets);
  // The PSK line must exist, as erasing from an empty vector is undefined. Afterwards index 0 is
  // the RSA key, 1 the main account and 2 batch account 11.
  lines.erase(lines.begin());
  return lines;
}

// The accounts are the L2TP ones, with the secrets chap-secrets gives them; each password is
// quoted as the PSK is, so no value can change what the line means.
TEST(Ikev2Secrets, KeyThenTheL2tpAccounts) {
  EXPECT_EQ(madeFreshFiles(sampleAnswers(), true, sampleBatch()).ipsecSecrets,
            freshIpsecSecrets(sampleAnswers(), true, sampleBatch()));
  const auto lines = ikev2Lines(sampleAnswers(), sampleBatch());
  // One key line, one main account, and batch accounts 11 to 255, which are 245.
  ASSERT_EQ(lines.size(), 1u + 1u + 245u);
  EXPECT_EQ(lines[0], ": RSA /etc/ipsec.d/private/vpn-server.key");
  EXPECT_EQ(lines[1], "aB3xY : EAP \"Pw9zQ1r\"");
  EXPECT_EQ(lines[2], "aB3xY11 : EAP \"L11\"");
  EXPECT_EQ(lines.back(), "aB3xY255 : EAP \"L255\"");

  InstallAnswers a = sampleAnswers();
  a.l2tpPassword = "say \"hi\" #1";
  BatchSecrets b = sampleBatch();
  b.l2tp[0] = "it's \\ ok";
  const auto quoted = ikev2Lines(a, b);
  // A double quote inside the password would end the quoted form, so the value is written as hex
  // bytes: 73 61 79 is "say" and 22 is the quote. A backslash or an apostrophe stays as it is
  // between double quotes.
  EXPECT_EQ(quoted[1], "aB3xY : EAP 0x7361792022686922202331");
  EXPECT_EQ(quoted[2], "aB3xY11 : EAP \"it's \\ ok\"");
}

TEST(Ikev2Secrets, NamesThatCannotBeOneIdentityGetNoSecret) {
  const struct {
    std::string name;
    bool identity;
  } cases[] = {
      {"aB3xY", true},      {"ann.lee_2+x@corp.example", true},
      {"a-b", true},        {"", false},
      {"ann lee", false},   {"tab\tx", false},
      {"\"q\"", false},     {"o'neil", false},
      {"%any", false},      {"CN=x", false},
      {"#c", false},        {"a:b", false},
      {"dom\\user", false}, {"名字", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ikev2Identity(c.name), c.identity) << c.name;
    if (c.name.empty()) continue;  // never a main account's name: an empty answer takes the default
    InstallAnswers a = sampleAnswers();
    a.l2tpUser = c.name;
    const auto lines = ikev2Lines(a, sampleBatch());
    // Batch names are the main name plus a number, so a character that rules out the main name
    // rules out all 245 of them, and the key line is left alone.
    EXPECT_EQ(lines.size(), c.identity ? 247u : 1u) << c.name;
    EXPECT_EQ(lines.front(), ": RSA /etc/ipsec.d/private/vpn-server.key");
  }
}

}  // namespace
}  // namespace vpn
