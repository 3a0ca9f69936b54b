// What -deluser and -passwd do to IKEv2 logins, on the real strongSwan: the files the
// accounts model writes after each change, reread by the running charon as the commands have
// it do. A removed person and an old password are refused at once, a new password and
// everyone else still get in, and charon is never restarted.
#include <ctime>
#include <map>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_etc.h"
#include "host/files.h"
#include "ikev2_server.h"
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

TEST(People, RemovedAndRekeyedLoginsRefusedWithoutARestart) {
  if (auto why = isolationUnavailable({"ipsec", "nsenter"})) VPN_SKIP(*why);
  TempDir work;
  const std::string server = work.path() + "/server";
  // alice and bob added by name.
  Ikev2Server s;
  ASSERT_NO_FATAL_FAILURE(s.write(server, {"alice", "bob"}));
  const vpn::InstallAnswers& a = s.answers;
  const std::string aliceSecret = s.people["alice"].l2tp->secret;
  const std::string bobOld = s.people["bob"].l2tp->secret;

  // Then -deluser alice and -passwd bob.
  ASSERT_FALSE(vpn::removePerson(s.accounts, "alice").failed());
  auto rekeyed = vpn::rekeyPerson(s.accounts, "bob", [&s] { return s.fresh(); });
  ASSERT_FALSE(rekeyed.failed());
  put(work.path() + "/ipsec.secrets.new", s.accounts.ipsecSecretsText(s.secrets()), 0600);

  const std::vector<Login> logins = {
      {"alice", "alice"}, {"bob-old", "bob"}, {"bob-new", "bob"}, {"main", a.l2tpUser}};
  std::string conf;
  for (const Login& l : logins) conf += ikev2ClientConn(l.conn, l.user, a.serverIP) + "\n";
  const std::string client = work.path() + "/client/etc";
  put(client + "/ipsec.conf", conf, 0644);
  put(client + "/ipsec.secrets",
      clientSecrets({{"alice", aliceSecret}, {"bob", bobOld}, {a.l2tpUser, a.l2tpPassword}}), 0600);
  put(work.path() + "/client.secrets.new",
      clientSecrets({{"bob", rekeyed->l2tp->secret}, {a.l2tpUser, a.l2tpPassword}}), 0600);
  put(client + "/ipsec.d/cacerts/vpn-ca.crt", s.caCertPem, 0644);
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

// charon takes CAROL and @carol for carol, and Dave for dave (a login under one name with
// INITIAL_CONTACT even replaces the SA of another as the same peer, so the @carol SA is taken
// down before CAROL logs in). The installer's -deluser carol and -passwd dave, run on the
// server, end the SAs that charon holds for them under those names, and the same logins are
// refused from then on.
TEST(People, RevokedIdentitiesEndEverySaCharonTakesForThem) {
  if (auto why = isolationUnavailable({"ipsec", "nsenter"})) VPN_SKIP(*why);
  TempDir work;
  const std::string server = work.path() + "/server";
  Ikev2Server s;
  ASSERT_NO_FATAL_FAILURE(s.write(server, {"carol", "dave"}));
  const vpn::InstallAnswers& a = s.answers;
  const std::string carol = s.people["carol"].l2tp->secret;
  const std::string dave = s.people["dave"].l2tp->secret;

  const std::string client = work.path() + "/client/etc";
  put(client + "/ipsec.conf",
      clientConnAs("carol-upper", "client-1", "CAROL", a.serverIP) + "\n" +
          clientConnAs("carol-at", "client-2", "@carol", a.serverIP) + "\n" +
          clientConnAs("dave-mixed", "client-3", "Dave", a.serverIP),
      0644);
  put(client + "/ipsec.secrets",
      clientSecrets({{"CAROL", carol}, {"@carol", carol}, {"Dave", dave}}), 0600);
  put(client + "/ipsec.d/cacerts/vpn-ca.crt", s.caCertPem, 0644);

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
