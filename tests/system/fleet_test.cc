// The hub's FreeRADIUS as the installer sets it up, on the real FreeRADIUS and strongSwan: the
// store decides every login by the NT hash of the password, keeps the PPTP password apart by
// the daemon that asks, and takes IKEv2 logins from charon only with Message-Authenticator.
#include <algorithm>
#include <ctime>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_etc.h"
#include "host/files.h"
#include "host/nt_hash.h"
#include "ikev2_server.h"
#include "isolated_run.h"
#include "skip.h"
#include "host/command.h"
#include "vpn/fleet/accounting.h"
#include "vpn/fleet/freeradius_texts.h"
#include "vpn/fleet/hub_files.h"
#include "vpn/fleet/limits.h"
#include "vpn/fleet/login_texts.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store.h"
#include "vpn/fleet/replication_texts.h"
#include "vpn/fleet/store_setting.h"

namespace systemtest {
namespace {

using vpn::Protocol;
namespace fleet = vpn::fleet;

// The hub's FreeRADIUS files as the installer lays them (from this machine's package, for the
// hub alone over loopback with `secret`, its store at `store`), under `server`. Why they cannot
// be made here; nullopt when they are (or when they failed, which fails the test).
std::optional<std::string> putHubRadiusFiles(
    const std::string& server, const fleet::StoreSetting& store, const std::string& secret,
    const std::string& queue, const std::vector<std::string>& listen = {"127.0.0.1"},
    const std::optional<fleet::StoreSetting>& writes = std::nullopt) {
  const std::string radiusDir(fleet::kRadiusDir);
  auto queries = host::readFile(fleet::shippedQueriesPath(radiusDir, store.driver()));
  auto dictionary = host::readFile(radiusDir + "/dictionary");
  auto radiusd = host::readFile(radiusDir + "/radiusd.conf");
  if (queries.failed() || dictionary.failed() || radiusd.failed()) {
    return "FreeRADIUS's files are not here";
  }
  auto files = fleet::hubRadiusFiles(
      radiusDir,
      {.listen = listen, .clients = {{"hub", "127.0.0.1", secret}}, .queue = queue}, *queries,
      *dictionary, *radiusd, store, writes);
  EXPECT_FALSE(files.failed()) << files.error();
  if (files.failed()) return std::nullopt;
  for (const fleet::FileText& f : *files) put(server + f.path, f.text, f.mode);
  return std::nullopt;
}

// On each engine the hub can keep its store in: its own PostgreSQL, or the SQLite file of a
// hub of one that chose it.
class Fleet : public testing::TestWithParam<fleet::Engine> {};
INSTANTIATE_TEST_SUITE_P(Engines, Fleet,
                         testing::Values(fleet::Engine::Postgresql, fleet::Engine::Sqlite),
                         [](const testing::TestParamInfo<fleet::Engine>& i) {
                           return std::string(fleet::driverOf(i.param).dialect);
                         });

TEST_P(Fleet, TheStoreDecidesEachDaemonsLogins) {
  const bool pg = GetParam() == fleet::Engine::Postgresql;
  if (auto why = isolationUnavailable(
          {"ipsec", "nsenter", "freeradius", "radclient", pg ? "psql" : "sqlite3", "runuser"})) {
    VPN_SKIP(*why);
  }

  TempDir work;
  const std::string server = work.path() + "/server";
  const std::string store = pg ? "postgresql" : work.path() + "/store/vpn-installer.sqlite";
  const std::string secret = "Hub7secret";
  const std::string pgPassword = "Pg'7-hub";
  const fleet::StoreSetting setting =
      pg ? fleet::localPostgresql(5432, pgPassword) : fleet::sqliteStore(store);
  if (pg) {
    put(work.path() + "/pg-setup.sql", fleet::localDatabaseSql(pgPassword), 0600);
    put(work.path() + "/pg-password", pgPassword, 0600);
  }
  Ikev2Server s;
  s.plan.viaRadius = true;
  ASSERT_NO_FATAL_FAILURE(s.write(server, {}));
  if (auto why = putHubRadiusFiles(server, setting, secret, work.path() + "/queue/detail")) {
    VPN_SKIP(*why);
  }
  ASSERT_FALSE(testing::Test::HasFailure());
  put(server + "/etc/strongswan.d/vpn-installer-radius.conf",
      fleet::charonRadiusConf({"127.0.0.1", secret},
                              fleet::DisconnectListener{"127.0.0.1", "Dae7secret"}),
      0600);
  put(work.path() + "/secret", secret, 0600);
  put(work.path() + "/dae-secret", "Dae7secret", 0600);
  put(work.path() + "/charon-two.conf",
      fleet::charonRadiusConf({"10.10.10.9", secret, {"127.0.0.1"}},
                              fleet::DisconnectListener{"127.0.0.1", "Dae7secret"}),
      0600);
  // Limits: gina's end has passed, hana's comes in an hour; ivan has used his month's
  // allowance, judy has not (her larger session began the second before this month).
  const std::int64_t now = std::time(nullptr);
  std::tm tm{};
  const std::time_t today = now;
  gmtime_r(&today, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  const std::int64_t month = timegm(&tm);
  auto end = [](std::int64_t e) { return fleet::LimitChange{.end = std::optional<std::int64_t>(e)}; };
  const fleet::LimitChange tenMiB{.allowance = std::optional<std::uint64_t>(10 << 20)};
  auto used = [&](const std::string& id, const std::string& who, std::int64_t start,
                  std::uint64_t octets) {
    const std::string at = pg ? fmt::format("to_timestamp({})", start) : std::to_string(start);
    return fmt::format(
        "INSERT INTO radacct (acctsessionid, acctuniqueid, username, nasipaddress, nasportid, "
        "acctstarttime, acctupdatetime, acctstoptime, acctinputoctets, acctoutputoctets) VALUES "
        "('{0}', '{0}', '{1}', '10.77.0.2', 'l2tp', {2}, {2}, {2}, {3}, {4});\n",
        id, who, at, octets / 2, octets - octets / 2);
  };
  put(work.path() + "/people.sql",
      fleet::putLoginsSql({{"alice", Protocol::L2tp, host::ntHash("l2tp-Secret")},
                           {"alice", Protocol::Pptp, host::ntHash("pptp-Secret")},
                           {"bob", Protocol::L2tp, host::ntHash("bob'sSecret")},
                           {"carol", Protocol::Pptp, host::ntHash("carol-Pptp")},
                           {"dave", Protocol::L2tp, host::ntHash("dave-Secret")},
                           {"gina", Protocol::L2tp, host::ntHash("gina-Secret")},
                           {"hana", Protocol::L2tp, host::ntHash("hana-Secret")},
                           {"ivan", Protocol::L2tp, host::ntHash("ivan-Secret")},
                           {"judy", Protocol::L2tp, host::ntHash("judy-Secret")}}) +
          fleet::removeLoginsSql("dave") + "BEGIN;\n" +
          fleet::limitsStatements("gina", end(now - 60)) +
          fleet::limitsStatements("hana", end(now + 3600)) +
          fleet::limitsStatements("ivan", tenMiB) + fleet::limitsStatements("judy", tenMiB) +
          "COMMIT;\n" + used("i1", "ivan", month, 4 << 20) + used("i2", "ivan", now - 60, 6 << 20) +
          used("j1", "judy", month - 1, 20 << 20) + used("j2", "judy", month, 9 << 20),
      0600);

  struct Ask {
    std::string name, password, nas;
    int port;
    std::string answer;
  } asks[] = {
      {"alice", "l2tp-Secret", "l2tp", 1812, "Accept"},
      {"alice", "pptp-Secret", "l2tp", 1812, "Reject"},
      {"alice", "pptp-Secret", "pptp", 1812, "Accept"},
      {"alice", "l2tp-Secret", "pptp", 1812, "Reject"},
      {"bob", "bob'sSecret", "l2tp", 1812, "Accept"},
      {"bob", "bob'sSecret", "pptp", 1812, "Reject"},  // no PPTP password: no PPTP login
      {"alice", "l2tp-Secret", "-", 1812, "Reject"},   // a daemon that does not say which
      {"alice", "l2tp-Secret", "other", 1812, "Reject"},
      {"mallory", "l2tp-Secret", "l2tp", 1812, "Reject"},
      {"dave", "dave-Secret", "l2tp", 1812, "Reject"},  // removed
      // charon's ports drop a request without Message-Authenticator unanswered.
      {"alice", "l2tp-Secret", "ikev2", 1814, ""},
      {"gina", "gina-Secret", "l2tp", 1812, "Reject"},
      {"hana", "hana-Secret", "l2tp", 1812, "Accept"},
      {"ivan", "ivan-Secret", "l2tp", 1812, "Reject"},
      {"judy", "judy-Secret", "l2tp", 1812, "Accept"},
  };
  std::string requests;
  for (const Ask& a : asks) {
    requests += fmt::format("{} {} {} {}\n", a.name, a.password, a.nas, a.port);
  }
  put(work.path() + "/radclient", requests, 0600);
  const fleet::Engine e = GetParam();
  put(work.path() + "/open.sql", fleet::openSessionsQuery(e), 0644);
  put(work.path() + "/usage.sql", fleet::monthlyUsageQuery(e), 0644);
  put(work.path() + "/age.sql",
      pg ? "UPDATE radacct SET acctupdatetime = acctupdatetime - interval '200 seconds' "
           "WHERE acctsessionid = 'pptp-1';\n"
         : "UPDATE radacct SET acctupdatetime = acctupdatetime - 200 "
           "WHERE acctsessionid = 'pptp-1';\n",
      0644);
  auto ago = [&](const std::string& sqlite, const std::string& interval) {
    return pg ? "now() - interval '" + interval + "'" : "strftime('%s', 'now', '" + sqlite + "')";
  };
  put(work.path() + "/lost.sql",
      "INSERT INTO radacct (acctsessionid, acctuniqueid, username, nasipaddress, acctstarttime, "
      "acctupdatetime, callingstationid) VALUES ('lost', 'lost', 'erin', '10.77.0.2', " +
          ago("-20 minutes", "20 minutes") + ", " + ago("-181 seconds", "181 seconds") +
          ", '192.0.2.1'), ('live', 'live', 'frank', '10.77.0.2', " +
          ago("-20 minutes", "20 minutes") + ", " + ago("-60 seconds", "60 seconds") +
          ", '192.0.2.2');\n",
      0644);
  put(work.path() + "/closed.sql",
      "SELECT username || ' ' || coalesce(CAST(acctstoptime AS TEXT), 'open') FROM radacct "
      "WHERE username IN ('erin', 'frank') ORDER BY username;\n",
      0644);

  const std::string client = work.path() + "/client/etc";
  const std::string id = s.answers.serverIP;
  put(client + "/ipsec.conf",
      clientConnAs("alice-l2tp", "client-1", "alice", id) + "\n" +
          clientConnAs("carol-pptp", "client-2", "carol", id) + "\n" +
          clientConnAs("bob-l2tp", "client-3", "bob", id),
      0644);
  put(client + "/ipsec.secrets",
      clientSecrets({{"alice", "l2tp-Secret"}, {"carol", "carol-Pptp"}, {"bob", "bob'sSecret"}}),
      0600);
  put(client + "/ipsec.d/cacerts/vpn-ca.crt", s.caCertPem, 0644);

  IsolatedRun run =
      runIsolated("radius_hub.sh", {server, work.path() + "/client", work.path(), store},
                  std::chrono::seconds(300));
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.fact("listening"), "127.0.0.1:1812 127.0.0.1:1813 127.0.0.1:1814 127.0.0.1:1815")
      << run.output;
  for (size_t i = 0; i < std::size(asks); ++i) {
    EXPECT_EQ(run.fact("ask-" + std::to_string(i + 1)), asks[i].answer)
        << asks[i].name << " " << asks[i].password << " " << asks[i].nas << "\n"
        << run.output;
  }
  // The limits: the refusal says which, in the reply and in FreeRADIUS's log; a person with an
  // end to come is told it as the session's timeout.
  const size_t gina = std::size(asks) - 3;  // (1-based)
  EXPECT_EQ(run.fact(fmt::format("ask-{}-reply", gina)), fleet::kEndedMessage) << run.output;
  const int timeout = std::stoi("0" + run.fact(fmt::format("ask-{}-timeout", gina + 1)));
  EXPECT_GT(timeout, 3500) << run.output;
  EXPECT_LE(timeout, 3600) << run.output;
  EXPECT_EQ(run.fact(fmt::format("ask-{}-reply", gina + 2)), fleet::kAllowanceUsedMessage)
      << run.output;
  EXPECT_EQ(run.fact(fmt::format("ask-{}-timeout", gina + 3)), "") << run.output;
  const std::string log = host::readFile(work.path() + "/radius.log").valueOr("");
  EXPECT_THAT(log, testing::ContainsRegex(
                       "Login incorrect \\(expiration: Account expired at [^)]*\\): \\[gina\\]"));
  EXPECT_THAT(log, testing::ContainsRegex(
                       "Login incorrect \\(Monthly traffic allowance used up\\): \\[ivan\\]"));

  EXPECT_EQ(run.fact("login-alice-l2tp"), "yes") << run.output;
  EXPECT_EQ(run.fact("login-carol-pptp"), "no") << run.output;
  EXPECT_EQ(run.fact("login-bob-l2tp"), "yes") << run.output;
  // charon ends her SA at the hub's Disconnect-Request, and only with the right secret.
  EXPECT_EQ(run.fact("dae-wrong-secret"), "") << run.output;
  EXPECT_EQ(run.fact("sas-after-wrong"), "1") << run.output;
  EXPECT_EQ(run.fact("dae"), "Disconnect-ACK") << run.output;
  EXPECT_EQ(run.fact("sas-after-dae"), "0") << run.output;
  // A PPTP password is no IKEv2 login.
  // charon's accounting opened alice's session in the store.
  EXPECT_EQ(run.fact("accounting"), "alice 1 ikev2 10.10.10.5") << run.output;

  // Both daemons are told to report live sessions; accounting names the server by the address
  // that asked and the daemon by its NAS-Identifier, as -users reads them.
  EXPECT_NE(host::readFile(work.path() + "/ask-1.log").valueOr("").find(
                "Acct-Interim-Interval = " + std::to_string(fleet::kInterimSeconds)),
            std::string::npos);
  EXPECT_EQ(run.fact("acct-start"), "Accounting-Response") << run.output;
  EXPECT_EQ(run.fact("acct-stop"), "Accounting-Response") << run.output;
  // One device per person and daemon across the fleet.
  EXPECT_EQ(run.fact("ask-simul-second"), "Reject") << run.output;
  EXPECT_EQ(run.fact("ask-simul-someone-else"), "Accept") << run.output;
  EXPECT_EQ(run.fact("ask-simul-silent"), "Accept") << run.output;
  EXPECT_EQ(host::readFile(work.path() + "/open-silent.out").valueOr("?"), "") << run.output;
  EXPECT_EQ(run.fact("acct-interim"), "Accounting-Response") << run.output;
  EXPECT_EQ(run.fact("ask-simul-after-interim"), "Reject") << run.output;
  EXPECT_EQ(run.fact("ask-simul-after-stop"), "Accept") << run.output;
  const auto open =
      fleet::readOpenSessions(host::readFile(work.path() + "/open-sessions.out").valueOr(""));
  ASSERT_EQ(open.size(), 1u) << run.output;
  EXPECT_THAT(open[0].since, testing::MatchesRegex("20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-9:]{8}"));
  EXPECT_EQ(open[0].server, "127.0.0.1");
  EXPECT_EQ(open[0].name, "carol");
  EXPECT_EQ(open[0].protocol, "pptp");
  EXPECT_EQ(open[0].address, "192.168.30.11");
  EXPECT_EQ(open[0].client, "198.51.100.7");
  auto out = [&](const std::string& name) { return host::readFile(work.path() + "/" + name).valueOr(""); };
  const auto usage = fleet::readMonthlyUsage(out("usage.out"));
  const auto carol = std::find_if(usage.begin(), usage.end(),
                                  [](const fleet::MonthlyUsage& u) { return u.name == "carol"; });
  ASSERT_NE(carol, usage.end()) << out("usage.out") << run.output;
  EXPECT_EQ(carol->in, 1048576u);
  EXPECT_EQ(carol->out, 10485760u);

  // The listing leaves out a session whose server went silent three intervals ago and lists
  // one reported a minute ago; it closes neither.
  std::vector<std::string> listed;
  for (const auto& session : fleet::readOpenSessions(out("open-lost.out"))) {
    listed.push_back(session.name);
  }
  EXPECT_THAT(listed, testing::Contains("frank")) << out("open-lost.out");
  EXPECT_THAT(listed, testing::Not(testing::Contains("erin"))) << out("open-lost.out");
  EXPECT_EQ(out("closed.out"), "erin open\nfrank open\n");
  EXPECT_EQ(run.fact("error"), "") << run.output;
  // The first server gone: the login that went to it fails, the device's next goes to the
  // other; both within the 10 s a device keeps trying.
  EXPECT_THAT(run.fact("failover-login"), testing::EndsWith("yes")) << run.output;
  EXPECT_LT(std::stoi("0" + run.fact("failover-ms")), 10000) << run.output;
  std::printf("IKEv2 login with the first RADIUS server gone: %s ms (tries: %s)\n",
              run.fact("failover-ms").c_str(), run.fact("failover-login").c_str());
  if (pg) {
    EXPECT_EQ(run.fact("ask-store-down"), "") << run.output;
    EXPECT_EQ(run.fact("acct-store-down"), "Accounting-Response") << run.output;
    EXPECT_EQ(run.fact("queued-stored"), "yes") << run.output;
  }
}

// Every member's devices come back at once after its reboot or a network blip: a burst of
// valid logins far beyond the store's connections is accepted whole, by FreeRADIUS threaded as
// the service runs. A store that fails under a login or a record gets no answer (the daemon
// asks again, or asks another server), never a refusal the device takes for a wrong password.
TEST(FleetBurst, ABurstOfLoginsIsAcceptedAndABrokenStoreRefusesNobody) {
  if (auto why = isolationUnavailable({"nsenter", "freeradius", "radclient", "sqlite3"})) {
    VPN_SKIP(*why);
  }
  TempDir work;
  const std::string server = work.path() + "/server";
  const std::string store = work.path() + "/store/vpn-installer.sqlite";
  const std::string secret = "Hub7secret";
  if (auto why = putHubRadiusFiles(server, fleet::sqliteStore(store), secret,
                                   work.path() + "/queue/detail")) {
    VPN_SKIP(*why);
  }
  ASSERT_FALSE(testing::Test::HasFailure());
  put(work.path() + "/secret", secret, 0600);
  // 500 people, each logging in on L2TP four times over: 2,000 logins, 50 in flight.
  constexpr int kPeople = 500, kLogins = 2000;
  std::vector<fleet::StoreLogin> people;
  std::string burst;
  for (int i = 1; i <= kPeople; ++i) {
    people.push_back({fmt::format("p{}", i), Protocol::L2tp, host::ntHash(fmt::format("Pw-{}", i))});
  }
  for (int i = 0; i < kLogins; ++i) {
    const int p = i % kPeople + 1;
    burst += fmt::format("User-Name = \"p{0}\"\nMS-CHAP-Password = \"Pw-{0}\"\n"
                         "NAS-Identifier = \"l2tp\"\n\n", p);
  }
  put(work.path() + "/people.sql", fleet::putLoginsSql(people), 0600);
  put(work.path() + "/burst", burst, 0600);

  IsolatedRun run = runIsolated("radius_burst.sh", {server, work.path(), store, "50"},
                                std::chrono::seconds(300));
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.fact("burst-installed"), fmt::format("{} 0 0", kLogins)) << run.output;
  // The pool's threads, the main one and the accounting queue's reader.
  EXPECT_LE(std::stoi("0" + run.fact("threads")), fleet::kRadiusThreads + 2) << run.output;
  EXPECT_EQ(run.fact("healthy"), "Access-Accept") << run.output;
  // A record the store cannot take now is kept and acknowledged, and stored once it can. The
  // count one device per person needs cannot be made, and the login passes rather than fail.
  EXPECT_EQ(run.fact("no-accounting-record"), "Accounting-Response") << run.output;
  EXPECT_EQ(run.fact("queued-record-stored"), "yes") << run.output;
  EXPECT_EQ(run.fact("no-accounting-login"), "Access-Accept") << run.output;
  // With one connection for all the threads, some logins find none: they are unanswered, and
  // none is refused.
  std::istringstream starved(run.fact("burst-starved"));
  int accepted = -1, rejected = -1, lost = -1;
  starved >> accepted >> rejected >> lost;
  EXPECT_EQ(rejected, 0) << run.output;
  EXPECT_GT(lost, 0) << run.output;
  EXPECT_EQ(accepted + lost, 50) << run.output;
  // Loopback's four ports alone: nothing is proxied, so no proxy socket on every address.
  EXPECT_EQ(run.fact("sockets"), "127.0.0.1:1812 127.0.0.1:1813 127.0.0.1:1814 127.0.0.1:1815")
      << run.output;
}

// A standby hub as the installer's texts make it, on the real PostgreSQL and FreeRADIUS: a
// streaming replica of the hub's store on a slot of its own, whose FreeRADIUS decides logins
// from its copy (a person the hub takes is the standby's within a moment) and puts its
// accounting into whichever store takes writes: the hub's, and, once the hub is gone and the
// standby promoted, its own, the records taken meanwhile included.
TEST(FleetStandby, AReplicaDecidesLoginsAndItsAccountingReachesTheWritableStore) {
  if (auto why = isolationUnavailable({"freeradius", "radclient", "psql", "runuser", "ip"})) {
    VPN_SKIP(*why);
  }
  TempDir work;
  const std::string server = work.path() + "/server";
  const std::string secret = "Hub7secret", password = "Pg7-store", replica = "Rep7-stream";
  const fleet::StoreSetting store = fleet::localPostgresql(5432, password);
  if (auto why = putHubRadiusFiles(server, store, secret, work.path() + "/queue/detail",
                                   {"127.0.0.1", "10.77.0.3"},
                                   fleet::writableStore(store, {"10.77.0.1", "127.0.0.1"}))) {
    VPN_SKIP(*why);
  }
  ASSERT_FALSE(testing::Test::HasFailure());
  put(work.path() + "/secret", secret, 0600);
  put(work.path() + "/pg-password", password, 0600);
  put(work.path() + "/replica-password", replica, 0600);
  put(work.path() + "/pg-setup.sql", fleet::localDatabaseSql(password), 0600);
  put(work.path() + "/replica.sql", fleet::replicaRoleSql(replica), 0600);
  put(work.path() + "/hub-pg.conf", fleet::hubPgConf("10.77.0.1"), 0644);
  put(work.path() + "/hub-hba.conf",
      fleet::withStandbyHba("local all all peer\nhost all all 127.0.0.1/32 scram-sha-256\n",
                            {"10.77.0.3"}),
      0644);
  auto people = [&](const std::string& name, const std::string& pw) {
    return fleet::putLoginsSql({{name, Protocol::L2tp, host::ntHash(pw)}});
  };
  put(work.path() + "/people.sql", people("alice", "Alice-Pw1"), 0600);
  put(work.path() + "/bob.sql", people("bob", "Bob-Pw2"), 0600);
  put(work.path() + "/carol.sql", people("carol", "Carol-Pw3"), 0600);

  IsolatedRun run = runIsolated("standby.sh", {server, work.path()}, std::chrono::seconds(240));
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.fact("error"), "") << run.output;
  EXPECT_EQ(run.fact("hub-listens"), "10.77.0.1:5432 127.0.0.1:5432") << run.output;
  EXPECT_EQ(run.fact("standby-in-recovery"), "t") << run.output;
  EXPECT_EQ(run.fact("slot"), "vpn_standby true") << run.output;
  EXPECT_EQ(run.fact("login-alice"), "Accept") << run.output;
  EXPECT_EQ(run.fact("replicated-login"), "yes") << run.output;
  EXPECT_EQ(run.fact("acct-live"), "Accounting-Response") << run.output;
  EXPECT_EQ(run.fact("acct-on-hub"), "yes") << run.output;
  EXPECT_EQ(run.fact("acct-on-standby"), "yes") << run.output;
  EXPECT_EQ(run.fact("writes-refused"), "read-only transaction") << run.output;
  // (bob: alice's session is live, and a second device of hers would be refused.)
  EXPECT_EQ(run.fact("login-hub-gone"), "Accept") << run.output;
  EXPECT_EQ(run.fact("acct-hub-gone"), "Accounting-Response") << run.output;
  EXPECT_EQ(run.fact("gone-before-promotion"), "0") << run.output;
  EXPECT_EQ(run.fact("promoted"), "t") << run.output;
  EXPECT_EQ(run.fact("queued-after-promotion"), "yes") << run.output;
  EXPECT_EQ(run.fact("login-carol"), "Accept") << run.output;
}

}  // namespace
}  // namespace systemtest
