#include "vpn/daemon_texts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "lines.h"
#include "sample_answers.h"

namespace vpn {
namespace {

class DaemonTexts : public testing::Test {
 protected:
  InstallAnswers a = sampleAnswers();
  BatchSecrets batch = sampleBatch();
};

TEST_F(DaemonTexts, IpsecConf) {
  EXPECT_EQ(ipsecConf(a),
            "config setup\n"
            "    charondebug=\"ike 2, knl 2, cfg 2\"\n"
            "    uniqueids=no\n"
            "\n"
            "conn %default\n"
            "    keyexchange=ikev1\n"
            "    authby=secret\n"
            "    ike=aes256-sha1-modp1024,aes128-sha1-modp1024,3des-sha1-modp1024!\n"
            "    esp=aes256-sha1,aes128-sha1,3des-sha1!\n"
            "    keyingtries=3\n"
            "    ikelifetime=8h\n"
            "    lifetime=1h\n"
            "    dpdaction=clear\n"
            "    dpddelay=30s\n"
            "    dpdtimeout=120s\n"
            "    rekey=no\n"
            "    forceencaps=yes\n"
            "    fragmentation=yes\n"
            "\n"
            "conn L2TP-PSK\n"
            "    left=%any\n"
            "    leftid=203.0.113.7\n"
            "    leftfirewall=yes\n"
            "    leftprotoport=17/1701\n"
            "    right=%any\n"
            "    rightprotoport=17/%any\n"
            "    type=transport\n"
            "    auto=add\n"
            "    also=%default\n");
}

TEST_F(DaemonTexts, Xl2tpdConf) {
  EXPECT_EQ(xl2tpdConf(a),
            "[global]\n"
            "port = 1701\n"
            "\n"
            "[lns default]\n"
            "ip range = 10.10.10.2-10.10.10.255\n"
            "local ip = 10.10.10.1\n"
            "require chap = yes\n"
            "refuse pap = yes\n"
            "require authentication = yes\n"
            "name = l2tpd\n"
            "ppp debug = yes\n"
            "pppoptfile = /etc/ppp/options.xl2tpd\n"
            "length bit = yes\n"
            "pass peer = yes\n");
}

TEST_F(DaemonTexts, OptionsXl2tpd) {
  EXPECT_EQ(optionsXl2tpd(defaultDnsServers()),
            "ipcp-accept-local\n"
            "ipcp-accept-remote\n"
            "require-mschap-v2\n"
            "ms-dns 8.8.8.8\n"
            "ms-dns 114.114.114.114\n"
            "noccp\n"
            "auth\n"
            "hide-password\n"
            "idle 1800\n"
            "mtu 1410\n"
            "mru 1410\n"
            "nodefaultroute\n"
            "debug\n"
            "proxyarp\n"
            "connect-delay 5000\n");
}

TEST_F(DaemonTexts, PptpdConf) {
  EXPECT_EQ(pptpdConf(a),
            "option /etc/ppp/pptpd-options\n"
            "debug\n"
            "localip 192.168.30.1\n"
            "remoteip 192.168.30.2-255\n"
            "connections 254\n");
}

TEST_F(DaemonTexts, PptpdOptions) {
  EXPECT_EQ(pptpdOptions(defaultDnsServers()),
            "name pptpd\n"
            "refuse-pap\n"
            "refuse-chap\n"
            "refuse-mschap\n"
            "require-mschap-v2\n"
            "require-mppe-128\n"
            "ms-dns 8.8.8.8\n"
            "ms-dns 114.114.114.114\n"
            "proxyarp\n"
            "lock\n"
            "nobsdcomp\n"
            "novj\n"
            "novjccomp\n"
            "nologfd\n");
}

// The PPTP port is only for the ruleset; no daemon file holds it.
TEST_F(DaemonTexts, PptpPortInNoFile) {
  InstallAnswers b = a;
  b.pptpPort = "4321";
  EXPECT_EQ(ipsecConf(b), ipsecConf(a));
  EXPECT_EQ(xl2tpdConf(b), xl2tpdConf(a));
  EXPECT_EQ(pptpdConf(b), pptpdConf(a));
  EXPECT_EQ(madeFreshFiles(b, true, batch).chapSecrets, madeFreshFiles(a, true, batch).chapSecrets);
}

// A fresh chap-secrets is the installation applied to an empty model.
TEST_F(DaemonTexts, ChapSecretsLayout) {
  const std::string text = madeFreshFiles(a, false, batch).chapSecrets;
  EXPECT_EQ(text, freshChapSecrets(a, batch));
  ASSERT_TRUE(text.ends_with("\n"));
  const auto lines = linesOf(text);
  ASSERT_EQ(lines.size(), 494u);
  EXPECT_EQ(lines[0], "# Secrets for authentication using CHAP");
  EXPECT_EQ(lines[1], "# client    server    secret    IP addresses");
  EXPECT_EQ(lines[2], "aB3xY    l2tpd    Pw9zQ1r    10.10.10.10");
  EXPECT_EQ(lines[3], "Qr7tU    pptpd    mN4oP5q    192.168.30.10");
  // Batch accounts alternate L2TP, PPTP for 11 .. 255.
  for (int i = 11; i <= 255; ++i) {
    const std::string n = std::to_string(i);
    const size_t at = 4 + 2 * static_cast<size_t>(i - 11);
    ASSERT_EQ(lines[at], "aB3xY" + n + "    l2tpd    L" + n + "    10.10.10." + n);
    ASSERT_EQ(lines[at + 1], "Qr7tU" + n + "    pptpd    P" + n + "    192.168.30." + n);
  }
  EXPECT_EQ(lines.back(), "Qr7tU255    pptpd    P255    192.168.30.255");
}

// pppd splits words at white space and "#", and gives quotes and backslashes a meaning, so
// such a value must reach it quoted; anything else is written as typed. The batch account
// of 11 here holds the same text as the main password.
TEST_F(DaemonTexts, ChapSecretsQuoting) {
  struct Case {
    std::string user, password;
    std::string mainLine, batchLine;  // the L2TP main line and the L2TP line for 11
  };
  const Case cases[] = {
      {"plain-user_1", "p@ss.word!", "plain-user_1    l2tpd    p@ss.word!    10.10.10.10",
       "plain-user_111    l2tpd    p@ss.word!    10.10.10.11"},
      {"ann lee", "a b", "\"ann lee\"    l2tpd    \"a b\"    10.10.10.10",
       "\"ann lee11\"    l2tpd    \"a b\"    10.10.10.11"},
      {"tab\tin", "x", "\"tab\tin\"    l2tpd    x    10.10.10.10",
       "\"tab\tin11\"    l2tpd    x    10.10.10.11"},
      {"u", "say\"hi\"", "u    l2tpd    \"say\\\"hi\\\"\"    10.10.10.10",
       "u11    l2tpd    \"say\\\"hi\\\"\"    10.10.10.11"},
      {"o'neil", "it's", "\"o'neil\"    l2tpd    \"it's\"    10.10.10.10",
       "\"o'neil11\"    l2tpd    \"it's\"    10.10.10.11"},
      {"dom\\user", "back\\slash", "\"dom\\\\user\"    l2tpd    \"back\\\\slash\"    10.10.10.10",
       "\"dom\\\\user11\"    l2tpd    \"back\\\\slash\"    10.10.10.11"},
      {"u", "pw#1", "u    l2tpd    \"pw#1\"    10.10.10.10",
       "u11    l2tpd    \"pw#1\"    10.10.10.11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " / " + c.password);
    InstallAnswers b = a;
    b.l2tpUser = c.user;
    b.l2tpPassword = c.password;
    BatchSecrets secrets = batch;
    secrets.l2tp[0] = c.password;
    const auto lines = linesOf(madeFreshFiles(b, false, secrets).chapSecrets);
    ASSERT_EQ(lines.size(), 494u);
    EXPECT_EQ(lines[2], c.mainLine);
    EXPECT_EQ(lines[4], c.batchLine);
    EXPECT_EQ(lines[3], "Qr7tU    pptpd    mN4oP5q    192.168.30.10");
  }
}

TEST_F(DaemonTexts, PskForms) {
  struct Case {
    std::string key, line;
  };
  const Case cases[] = {
      {"simple", "%any %any : PSK \"simple\"\n"},
      // Only a double quote breaks strongSwan's quoted form.
      {"it's #1 \\ ok", "%any %any : PSK \"it's #1 \\ ok\"\n"},
      {"a\"b", "%any %any : PSK 0x612262\n"},
      {"\"\xff\x01Z", "%any %any : PSK 0x22ff015a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    InstallAnswers b = a;
    b.l2tpPSK = c.key;
    EXPECT_EQ(madeFreshFiles(b, false, batch).ipsecSecrets, c.line);
  }
}

}  // namespace
}  // namespace vpn
