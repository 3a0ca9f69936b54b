// The IKEv2 connection the installer writes, handed to the real strongSwan, and a second
// strongSwan dialling in as the built-in clients of phones and laptops propose by default.
#include <ctime>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_etc.h"
#include "ikev2_server.h"
#include "isolated_run.h"
#include "skip.h"
#include "vpn/ikev2/certificates.h"

namespace systemtest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Client {
  std::string user, password;
  std::string ike, esp;  // empty: strongSwan's defaults
  bool trustsCa = true;
};

void writeClient(const std::string& root, const std::string& serverId, const Client& c,
                 const std::string& caPem) {
  std::string conn = ikev2ClientConn("ikev2", c.user, serverId);
  if (!c.ike.empty()) conn += "    ike=" + c.ike + "!\n    esp=" + c.esp + "!\n";
  put(root + "/etc/ipsec.conf", conn, 0644);
  put(root + "/etc/ipsec.secrets", c.user + " : EAP \"" + c.password + "\"\n", 0600);
  if (c.trustsCa) put(root + "/etc/ipsec.d/cacerts/vpn-ca.crt", caPem, 0644);
  // The client keeps charon's patience: refusals come back at once as AUTH_FAILED or fail on
  // the client itself, and a busy machine must not pass for a refusal.
}

std::optional<std::string> unavailable() {
  return isolationUnavailable({"ipsec", "nsenter"});
}

IsolatedRun dialIn(const Client& client) {
  static const vpn::Ikev2Credentials credentials = [] {
    auto made = vpn::makeIkev2Credentials(defaultAnswers().serverIP, defaultAnswers().serverIP,
                                          std::time(nullptr));
    EXPECT_FALSE(made.failed()) << made.error();
    return made.failed() ? vpn::Ikev2Credentials{} : *made;
  }();
  TempDir work;
  const vpn::InstallAnswers a = defaultAnswers();
  writeDaemonFiles(work.path() + "/server", a, vpn::Ikev2Plan::on("10.10.20", a.serverIP));
  const std::string etc = work.path() + "/server/etc";
  put(etc + "/ipsec.d/certs/vpn-server.crt", credentials.serverCertPem, 0644);
  put(etc + "/ipsec.d/private/vpn-server.key", credentials.serverKeyPem, 0600);
  put(etc + "/ipsec.d/cacerts/vpn-ca.crt", credentials.caCertPem, 0644);
  writeClient(work.path() + "/client", a.serverIP, client, credentials.caCertPem);
  return runIsolated("ikev2.sh", {work.path() + "/server", work.path() + "/client", work.path()});
}

TEST(Ikev2, StarterLoadsTheConnectionKeyAndEveryAccount) {
  if (auto why = unavailable()) VPN_SKIP(*why);
  const vpn::InstallAnswers a = defaultAnswers();
  IsolatedRun run = dialIn({a.l2tpUser, a.l2tpPassword, "", ""});
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.fact("starter-complaints"), "") << run.output;
  EXPECT_EQ(run.fact("conns-added"),
            "added configuration 'IKEv2-EAP';"
            "added configuration 'L2TP-PSK';")
      << run.output;
  EXPECT_EQ(run.fact("eap-secrets"), "246") << run.output;
  EXPECT_EQ(run.fact("private-key"),
            "loaded RSA private key from '/etc/ipsec.d/private/vpn-server.key'")
      << run.output;
  EXPECT_EQ(run.fact("ike-established"), "yes") << run.output;
  EXPECT_EQ(run.fact("virtual-ip"), "10.10.20.1") << run.output;
}

// One row for what each built-in client proposes by default, and the refusals.
TEST(Ikev2, BuiltInClientsProposalsAndRefusals) {
  if (auto why = unavailable()) VPN_SKIP(*why);
  const vpn::InstallAnswers a = defaultAnswers();
  const std::string batchUser = a.l2tpUser + "37";
  const std::string batchPassword = batchSecrets().l2tp.at(37 - 11);
  const struct {
    std::string what;
    Client client;
    bool established;
    std::string ikeProposal;  // a prefix of what the client reports
    std::string refusal;      // a prefix of the client's or the server's complaint
  } cases[] = {
      {"Windows",
       {a.l2tpUser, a.l2tpPassword, "aes256-sha1-modp1024", "aes256-sha1"},
       true,
       "AES_CBC_256/HMAC_SHA1_96/PRF_HMAC_SHA1/MODP_1024",
       ""},
      {"iOS and macOS",
       {a.l2tpUser, a.l2tpPassword, "aes256-sha256-modp2048", "aes256-sha256"},
       true,
       "AES_CBC_256/HMAC_SHA2_256_128/PRF_HMAC_SHA2_256/MODP_2048",
       ""},
      {"Android, Curve25519",
       {a.l2tpUser, a.l2tpPassword, "aes256gcm16-prfsha256-curve25519", "aes256gcm16"},
       true,
       "AES_GCM_16_256/PRF_HMAC_SHA2_256/CURVE_25519",
       ""},
      {"Android, ECP 256",
       {a.l2tpUser, a.l2tpPassword, "aes256gcm16-prfsha256-ecp256", "aes256-sha256"},
       true,
       "AES_GCM_16_256/PRF_HMAC_SHA2_256/ECP_256",
       ""},
      {"batch account", {batchUser, batchPassword, "", ""}, true, "", ""},
      {"wrong password",
       {a.l2tpUser, a.l2tpPassword + "x", "", ""},
       false,
       "",
       "EAP-MS-CHAPv2 verification failed"},
      {"client without the CA",
       {a.l2tpUser, a.l2tpPassword, "", "", false},
       false,
       "",
       "no trusted RSA public key found for '" + a.serverIP + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IsolatedRun run = dialIn(c.client);
    if (auto why = run.skipReason()) VPN_SKIP(*why);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.fact("ike-established"), c.established ? "yes" : "no") << run.output;
    EXPECT_THAT(run.fact("ike-proposal"), StartsWith(c.ikeProposal)) << run.output;
    if (c.established) {
      EXPECT_THAT(run.fact("virtual-ip"), StartsWith("10.10.20.")) << run.output;
    } else {
      EXPECT_EQ(run.fact("virtual-ip"), "") << run.output;
      EXPECT_THAT(run.fact("server-refused") + "|" + run.fact("client-refused"),
                  HasSubstr(c.refusal))
          << run.output;
    }
  }
}

// A member's certificate renewed by the hub while people are connected: charon serves new
// logins with the new certificate and key, and the SAs it holds go on.
TEST(Ikev2, ARenewedCertificateServesNewLoginsAndKeepsLiveOnes) {
  if (auto why = unavailable()) VPN_SKIP(*why);
  const time_t now = std::time(nullptr);
  Ikev2Server s;
  auto ca = vpn::makeIkev2Authority(s.answers.serverIP, now);
  ASSERT_FALSE(ca.failed()) << ca.error();
  auto first = vpn::issueIkev2Credentials(*ca, s.answers.serverIP, s.answers.serverIP, now);
  auto next = vpn::issueIkev2Credentials(*ca, s.answers.serverIP, s.answers.serverIP, now);
  ASSERT_FALSE(first.failed() || next.failed());
  TempDir work;
  const std::string server = work.path() + "/server";
  ASSERT_NO_FATAL_FAILURE(s.write(server, {"alice", "bob"}));
  put(server + "/etc/ipsec.d/certs/vpn-server.crt", first->serverCertPem, 0644);
  put(server + "/etc/ipsec.d/private/vpn-server.key", first->serverKeyPem, 0600);
  put(server + "/etc/ipsec.d/cacerts/vpn-ca.crt", ca->certPem, 0644);
  put(work.path() + "/next.crt", next->serverCertPem, 0644);
  put(work.path() + "/next.key", next->serverKeyPem, 0600);
  put(work.path() + "/renew-commands", "ipsec rereadsecrets && ipsec reload", 0644);
  const std::string client = work.path() + "/client/etc";
  const std::string id = s.answers.serverIP;
  put(client + "/ipsec.conf",
      clientConnAs("alice-l2tp", "client-1", "alice", id) + "\n" +
          clientConnAs("bob-l2tp", "client-2", "bob", id),
      0644);
  put(client + "/ipsec.secrets",
      clientSecrets({{"alice", s.people["alice"].l2tp->secret},
                     {"bob", s.people["bob"].l2tp->secret}}),
      0600);
  put(client + "/ipsec.d/cacerts/vpn-ca.crt", ca->certPem, 0644);
  IsolatedRun run = runIsolated("ikev2_renew.sh", {server, work.path() + "/client", work.path()},
                                std::chrono::seconds(240));
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.fact("login-alice"), "yes") << run.output;
  EXPECT_EQ(run.fact("renew-status"), "0") << run.output;
  EXPECT_EQ(run.fact("next-before"), "no") << run.output;
  EXPECT_EQ(run.fact("next-after"), "yes") << run.output;
  EXPECT_EQ(run.fact("alice-after"), "1") << run.output;
  EXPECT_EQ(run.fact("login-bob"), "yes") << run.output;
  EXPECT_EQ(run.fact("next-at-client"), "yes") << run.output;
}

}  // namespace
}  // namespace systemtest
