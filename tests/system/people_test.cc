// What -deluser and -passwd do to IKEv2 logins, on the real strongSwan: the files the
// accounts model writes after each change, reread by the running charon as the commands have
// it do. A removed person and an old password are refused at once, a new password and
// everyone else still get in, and charon is never restarted.
#include <ctime>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_etc.h"
#include "host/files.h"
#include "isolated_run.h"
#include "skip.h"
#include "vpn/accounts/accounts.h"
#include "vpn/accounts/changes.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/ikev2/plan.h"
#include "vpn/people/session_texts.h"

namespace systemtest {
namespace {

struct Login {
  std::string conn, user;
};

std::string clientSecrets(const std::vector<std::pair<std::string, std::string>>& logins) {
  std::string out;
  for (const auto& [user, password] : logins) out += vpn::eapSecretsLine(user, password) + "\n";
  return out;
}

TEST(People, RemovedAndRekeyedLoginsRefusedWithoutARestart) {
  if (auto why = isolationUnavailable({"ipsec", "nsenter"})) VPN_SKIP(*why);
  const vpn::InstallAnswers a = defaultAnswers();
  auto made = vpn::makeIkev2Credentials(a.serverIP, a.serverIP, std::time(nullptr));
  ASSERT_FALSE(made.failed()) << made.error();
  TempDir work;
  const std::string server = work.path() + "/server", etc = server + "/etc";
  writeDaemonFiles(server, a, vpn::Ikev2Plan::on("10.10.20", a.serverIP));
  put(etc + "/ipsec.d/certs/vpn-server.crt", made->serverCertPem, 0644);
  put(etc + "/ipsec.d/private/vpn-server.key", made->serverKeyPem, 0600);
  put(etc + "/ipsec.d/cacerts/vpn-ca.crt", made->caCertPem, 0644);

  // alice and bob added by name, as -adduser does.
  const vpn::ClientRanges ranges{a.l2tpRange, a.pptpRange};
  auto read = [&] {
    return vpn::Accounts::read(*host::readFile(etc + "/ppp/chap-secrets"),
                               *host::readFile(etc + "/ipsec.secrets"));
  };
  vpn::Accounts accounts = read();
  int n = 0;
  auto fresh = [&n] { return "Fresh" + std::to_string(++n) + "xyz"; };
  auto alice = vpn::addPerson(accounts, ranges, "alice", fresh);
  auto bob = vpn::addPerson(accounts, ranges, "bob", fresh);
  ASSERT_FALSE(alice.failed() || bob.failed());
  const vpn::SecretsPlan plan =
      vpn::secretsPlan(vpn::Ikev2Plan::on("10.10.20", a.serverIP), std::nullopt);
  put(etc + "/ipsec.secrets", accounts.ipsecSecretsText(plan), 0600);
  const std::string bobOld = bob->l2tp->secret;

  // Then -deluser alice and -passwd bob.
  ASSERT_FALSE(vpn::removePerson(accounts, "alice").failed());
  auto rekeyed = vpn::rekeyPerson(accounts, "bob", fresh);
  ASSERT_FALSE(rekeyed.failed());
  put(work.path() + "/ipsec.secrets.new", accounts.ipsecSecretsText(plan), 0600);

  const std::vector<Login> logins = {
      {"alice", "alice"}, {"bob-old", "bob"}, {"bob-new", "bob"}, {"main", a.l2tpUser}};
  std::string conf;
  for (const Login& l : logins) conf += ikev2ClientConn(l.conn, l.user, a.serverIP) + "\n";
  const std::string client = work.path() + "/client/etc";
  put(client + "/ipsec.conf", conf, 0644);
  put(client + "/ipsec.secrets",
      clientSecrets(
          {{"alice", alice->l2tp->secret}, {"bob", bobOld}, {a.l2tpUser, a.l2tpPassword}}),
      0600);
  put(work.path() + "/client.secrets.new",
      clientSecrets({{"bob", rekeyed->l2tp->secret}, {a.l2tpUser, a.l2tpPassword}}), 0600);
  put(client + "/ipsec.d/cacerts/vpn-ca.crt", made->caCertPem, 0644);
  // The client keeps charon's patience: refusals come back at once as AUTH_FAILED, and a
  // busy machine must not pass for a refusal.

  IsolatedRun run = runIsolated("ikev2_logins.sh",
                                {server, work.path() + "/client", work.path(), "alice", "alice",
                                 "bob-old", "client-reread", "bob-new", "main"},
                                std::chrono::seconds(300));
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.fact("reread"), "yes") << run.output;
  EXPECT_EQ(run.fact("same-charon"), "yes") << run.output;
  // The facts of a connection tried twice hold the last try: alice's refusal.
  EXPECT_EQ(run.fact("login-alice"), "no") << run.output;
  EXPECT_EQ(run.fact("login-bob-old"), "no") << run.output;
  EXPECT_EQ(run.fact("login-bob-new"), "yes") << run.output;
  EXPECT_EQ(run.fact("login-main"), "yes") << run.output;

  // alice's first login, as -users and -deluser find it in charon's own words.
  auto status = host::readFile(work.path() + "/status-live");
  ASSERT_FALSE(status.failed());
  auto sessions = vpn::ikeSessions(*status, "IKEv2-EAP");
  ASSERT_EQ(sessions.size(), 1u) << *status;
  EXPECT_EQ(sessions[0].identity, "alice") << *status;
  EXPECT_EQ(sessions[0].client, "10.10.10.5") << *status;
  EXPECT_THAT(sessions[0].sa, testing::MatchesRegex("IKEv2-EAP\\[[0-9]+\\]")) << *status;
  EXPECT_GE(sessions[0].secondsAgo, 0) << *status;
}

// A client connection that logs in as `user` with `ikeId` as its IKE identity, so that each is
// an IKE SA of its own.
std::string clientConnAs(const std::string& conn, const std::string& ikeId, const std::string& user,
                         const std::string& serverId) {
  std::string text = ikev2ClientConn(conn, user, serverId);
  const std::string left = "    left=10.10.10.5\n";
  return text.insert(text.find(left) + left.size(), "    leftid=" + ikeId + "\n");
}

// charon takes CAROL and @carol for carol, and Dave for dave (a login under one name with
// INITIAL_CONTACT even replaces the SA of another as the same peer, so the @carol SA is taken
// down before CAROL logs in). The installer's -deluser carol and -passwd dave, run on the
// server, end the SAs that charon holds for them under those names, and the same logins are
// refused from then on.
TEST(People, RevokedIdentitiesEndEverySaCharonTakesForThem) {
  if (auto why = isolationUnavailable({"ipsec", "nsenter"})) VPN_SKIP(*why);
  const vpn::InstallAnswers a = defaultAnswers();
  auto made = vpn::makeIkev2Credentials(a.serverIP, a.serverIP, std::time(nullptr));
  ASSERT_FALSE(made.failed()) << made.error();
  TempDir work;
  const std::string server = work.path() + "/server", etc = server + "/etc";
  const vpn::Ikev2Plan plan = vpn::Ikev2Plan::on("10.10.20", a.serverIP);
  writeDaemonFiles(server, a, plan);
  put(etc + "/ipsec.d/certs/vpn-server.crt", made->serverCertPem, 0644);
  put(etc + "/ipsec.d/private/vpn-server.key", made->serverKeyPem, 0600);
  put(etc + "/ipsec.d/cacerts/vpn-ca.crt", made->caCertPem, 0644);
  vpn::Accounts accounts = vpn::Accounts::read(*host::readFile(etc + "/ppp/chap-secrets"),
                                               *host::readFile(etc + "/ipsec.secrets"));
  int n = 0;
  auto fresh = [&n] { return "Fresh" + std::to_string(++n) + "xyz"; };
  const vpn::ClientRanges ranges{a.l2tpRange, a.pptpRange};
  auto carol = vpn::addPerson(accounts, ranges, "carol", fresh);
  auto dave = vpn::addPerson(accounts, ranges, "dave", fresh);
  ASSERT_FALSE(carol.failed() || dave.failed());
  put(etc + "/ppp/chap-secrets", accounts.chapSecretsText(), 0600);
  put(etc + "/ipsec.secrets", accounts.ipsecSecretsText(vpn::secretsPlan(plan, std::nullopt)),
      0600);

  const std::string client = work.path() + "/client/etc";
  put(client + "/ipsec.conf",
      clientConnAs("carol-upper", "client-1", "CAROL", a.serverIP) + "\n" +
          clientConnAs("carol-at", "client-2", "@carol", a.serverIP) + "\n" +
          clientConnAs("dave-mixed", "client-3", "Dave", a.serverIP),
      0644);
  put(client + "/ipsec.secrets",
      clientSecrets({{"CAROL", carol->l2tp->secret},
                     {"@carol", carol->l2tp->secret},
                     {"Dave", dave->l2tp->secret}}),
      0600);
  put(client + "/ipsec.d/cacerts/vpn-ca.crt", made->caCertPem, 0644);

  IsolatedRun run =
      runIsolated("ikev2_revoke.sh", {server, work.path() + "/client", work.path(), VPN_INSTALLER},
                  std::chrono::seconds(300));
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.fact("login-carol-at"), "yes") << run.output;
  EXPECT_EQ(run.fact("login-carol-upper"), "yes") << run.output;
  EXPECT_EQ(run.fact("login-dave-mixed"), "yes") << run.output;
  EXPECT_EQ(run.fact("sas-before"), "2") << run.output;
  EXPECT_EQ(run.fact("identities-before"), "CAROL Dave") << run.output;
  EXPECT_EQ(run.fact("status-deluser"), "0") << run.output;
  EXPECT_EQ(run.fact("sas-after-deluser"), "1") << run.output;
  EXPECT_EQ(run.fact("status-passwd"), "0") << run.output;
  EXPECT_EQ(run.fact("sas-after-passwd"), "0") << run.output;
  EXPECT_EQ(run.fact("again-carol-upper"), "no") << run.output;
  EXPECT_EQ(run.fact("again-carol-at"), "no") << run.output;
  EXPECT_EQ(run.fact("again-dave-mixed"), "no") << run.output;
}

}  // namespace
}  // namespace systemtest
