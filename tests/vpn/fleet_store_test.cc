// The store's SQL, read by the real SQLite over the schema FreeRADIUS ships, and the mend of
// the shipped queries.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/files.h"
#include "host/process.h"
#include "host/quoting.h"
#include "host/temp_dir.h"
#include "skip.h"
#include "vpn/fleet/accounting.h"
#include "vpn/fleet/freeradius_texts.h"
#include "vpn/fleet/hub_files.h"
#include "vpn/fleet/limits.h"
#include "vpn/fleet/store.h"
#include "vpn/fleet/login_texts.h"
#include "vpn/fleet/replication_texts.h"
#include "vpn/fleet/store_client.h"
#include "vpn/fleet/store_rows.h"
#include "vpn/fleet/store_setting.h"
#include "pg_server.h"
#include "store_fixture.h"

namespace vpn::fleet {
namespace {

using Store = EngineStore;

// Each TEST_P below runs once per engine, with GetParam() as the engine; a test must branch on it
// wherever the two SQL dialects differ.
INSTANTIATE_TEST_SUITE_P(Engines, Store, testing::Values(Engine::Sqlite, Engine::Postgresql),
                         [](const testing::TestParamInfo<Engine>& i) {
                           // The dialect becomes the suffix of the test's name. googletest takes
                           // just letters, digits and underscores there, and two engines must not
                           // yield the same suffix.
                           return std::string(driverOf(i.param).dialect);
                         });

TEST_P(Store, LoginsPutReplacedAndReadBack) {
  ASSERT_TRUE(run(putLoginsSql({{"alice", Protocol::L2tp, "00112233445566778899AABBCCDDEEFF"},
                                {"alice", Protocol::Pptp, "FFEEDDCCBBAA99887766554433221100"},
                                {"o'neil", Protocol::L2tp, "0123456789ABCDEF0123456789ABCDEF"}}))
                  .has_value());
  // A second put replaces the row rather than adding one.
  ASSERT_TRUE(run(putLoginsSql({{"alice", Protocol::L2tp, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}))
                  .has_value());
  auto people = run(peopleQuery());
  ASSERT_TRUE(people.has_value());
  // A login is a person and a protocol together, so alice stands here twice, and replacing her
  // L2TP hash must leave her PPTP one.
  const std::set<std::pair<std::string, Protocol>> expected = {
      {"alice", Protocol::L2tp}, {"alice", Protocol::Pptp}, {"o'neil", Protocol::L2tp}};
  EXPECT_EQ(readPeople(*people).logins, expected) << *people;
  // A person is matched without regard to case or a leading @, and the answer is the name as
  // stored: "@ALICE" finds "alice".
  EXPECT_EQ(readPeople(*people).holderOf("@ALICE"), "alice");
  EXPECT_EQ(readPeople(*people).holderOf("bob"), std::nullopt);
  // The set above would hide a duplicate row, so the rows are counted too: three were put first,
  // and the fourth took the place of one of them, leaving 3 rather than 4.
  auto rows = run("SELECT COUNT(*) FROM radcheck;");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, "3\n");

  // The hash is the one from the second put. It went in as capitals and is read back in lower case
  // without the 0x that the row's value carries, so comparisons must use that form.
  auto hash = run(hashQuery("alice", Protocol::L2tp));
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(readHash(*hash), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  auto quoted = run(hashQuery("o'neil", Protocol::L2tp));
  ASSERT_TRUE(quoted.has_value());
  EXPECT_EQ(readHash(*quoted), "0123456789abcdef0123456789abcdef");
  // An unknown person is not an error of the query: it succeeds with no row, and readHash turns
  // that into nullopt.
  auto none = run(hashQuery("bob", Protocol::L2tp));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(readHash(*none), std::nullopt);
}

// A removed person keeps only the row that refuses them; adding them again takes it away.
TEST_P(Store, RemovalLeavesARefusalThatAPutEnds) {
  // Two rows for alice show that removal takes both protocols at once; bob is there to show that
  // nobody else's row goes with them.
  ASSERT_TRUE(run(putLoginsSql({{"alice", Protocol::L2tp, "00112233445566778899AABBCCDDEEFF"},
                                {"alice", Protocol::Pptp, "FFEEDDCCBBAA99887766554433221100"},
                                {"bob", Protocol::L2tp, "0123456789ABCDEF0123456789ABCDEF"}}))
                  .has_value());
  ASSERT_TRUE(run(removeLoginsSql("alice")).has_value());
  // Ordering by id puts the refusal last, since it is a new row inserted after bob's and not one
  // of alice's old rows altered.
  auto rows = run("SELECT username, attribute, op, value FROM radcheck ORDER BY id;");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows,
            "bob|NT-Password|:=|0x0123456789ABCDEF0123456789ABCDEF\n"
            "alice|Auth-Type|:=|Reject\n");
  // The refusal row is read into a set of its own. A removed person thus has no login and holds no
  // name, and the name is free to be added again.
  StorePeople people = readPeople(*run(peopleQuery()));
  EXPECT_EQ(people.removed, std::set<std::string>{"alice"});
  EXPECT_FALSE(people.has("alice", Protocol::L2tp));
  EXPECT_EQ(people.holderOf("alice"), std::nullopt);

  // One protocol is enough to end the refusal. Were the Reject row to stay beside the new hash,
  // the person would be known to the store and still be refused.
  ASSERT_TRUE(run(putLoginsSql({{"alice", Protocol::L2tp, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}))
                  .has_value());
  people = readPeople(*run(peopleQuery()));
  EXPECT_TRUE(people.removed.empty());
  EXPECT_TRUE(people.has("alice", Protocol::L2tp));
}

TEST_P(Store, AStringLiteralIsTheValueItQuotes) {
  // The hard values are two quotes, which must not collapse into one, a quote that tries to end
  // the literal and start a statement, and a backslash before a quote, which must not act as an
  // escape in either engine.
  for (std::string v : {"plain", "o'neil", "''", "a'; DROP TABLE radcheck; --", "\\'"}) {
    auto out = run("SELECT " + host::sqlString(v) + ";");
    ASSERT_TRUE(out.has_value()) << v;
    EXPECT_EQ(*out, v + "\n");
  }
}

// FreeRADIUS rewrites characters outside its safe list before it puts a name into a query, so a
// row under such a name would not be matched. The check is separate from putLoginsSql, which
// stored o'neil in the tests above.
TEST(StoreNames, OnlyWhatFreeRadiusLooksUpUnescaped) {
  EXPECT_TRUE(storableName("alice"));
  EXPECT_TRUE(storableName("carol@corp.example"));
  EXPECT_TRUE(storableName("a.b_c+d-1"));
  for (std::string_view bad : {"", "o'neil", "with space", "semi;colon", "caf\xC3\xA9"}) {
    EXPECT_FALSE(storableName(bad)) << bad;
  }
}

// Simultaneous-Use's queries are ours, whole; every other statement stays as shipped.
TEST(MendedQueries, SimultaneousUseCountsTheAskingDaemonsLiveSessions) {
  for (const Engine e : {Engine::Sqlite, Engine::Postgresql}) {
  // The sample has values continued over several lines by backslashes, and a third query that
  // shares '%{${group_attribute}}' with the verify query. A mend that replaced that text wherever
  // it stands would damage the third.
  const std::string shipped =
      "simul_count_query = \"\\\n"
      "\tSELECT COUNT(*) FROM radacct WHERE username = '%{SQL-User-Name}'\"\n"
      "simul_verify_query = \"\\\n"
      "\tSELECT radacctid FROM radacct \\\n"
      "\tWHERE username = '%{${group_attribute}}' \\\n"
      "\tAND acctstoptime IS NULL\"\n"
      "group_membership_query = \"SELECT '%{${group_attribute}}'\"\n";
  // The whole value is replaced, continuation lines included, so each of the two queries ends up
  // on a single line and nothing of the old one is left behind it.
  auto mended = mendedQueries(shipped, e);
  ASSERT_FALSE(mended.failed());
  EXPECT_EQ(*mended, "simul_count_query = \"" + simultaneousCountQuery(e) +
                         "\"\nsimul_verify_query = \"" + simultaneousVerifyQuery(e) +
                         "\"\ngroup_membership_query = \"SELECT '%{${group_attribute}}'\"\n");
  // The mend runs again at each installation over its own result, so a second pass must change
  // nothing.
  EXPECT_EQ(*mendedQueries(*mended, e), *mended);
  // Matching nasportid to the asking daemon's NAS-Identifier keeps the daemons apart: a session
  // under l2tp does not count against a login through pptp.
  for (const std::string& query : {simultaneousCountQuery(e), simultaneousVerifyQuery(e)}) {
    EXPECT_NE(query.find("username = '%{SQL-User-Name}' AND nasportid = '%{NAS-Identifier}'"),
              std::string::npos);
    // %l is FreeRADIUS's time of the request in Unix seconds. At 1000 the bound is 820, so a
    // session last heard of before that no longer blocks a login.
    EXPECT_NE(query.find(">= %l - 180"), std::string::npos) << query;
    EXPECT_EQ(query.find('"'), std::string::npos) << "it ends the config string";
  }
  // A file without the two queries is an error rather than left as it is, and a commented-out line
  // does not count as the query being there.
  EXPECT_TRUE(mendedQueries("authorize_check_query = \"\"\n", e).failed());
  EXPECT_TRUE(mendedQueries("#simul_count_query = \"\"\nsimul_verify_query = \"\"\n", e).failed());

  // The queries this machine's FreeRADIUS ships, if it has them.
  auto shippedHere = host::readFile(shippedQueriesPath(kRadiusDir, driverOf(e)));
  if (shippedHere.succeeded()) {
    auto real = mendedQueries(*shippedHere, e);
    ASSERT_FALSE(real.failed());
    EXPECT_NE(real->find("simul_verify_query = \"" + simultaneousVerifyQuery(e) + "\"\n"),
              std::string::npos);
    // The group attribute may stand in other shipped queries, so the search includes the
    // acctstoptime line that follows it in the verify query alone.
    EXPECT_EQ(real->find("'%{${group_attribute}}' \\\n\tAND acctstoptime"), std::string::npos);
  }
  }
}

// The rows an export carries: read by the real SQLite as FreeRADIUS and the program wrote
// them, kept as text, checked, and written back byte for byte by statements whose values are
// never read as SQL.
TEST_P(Store, RowsTravelAsDataAndComeBackAsTheyWere) {
  // One value holds what could break each layer: the quote for SQL, the bar and newline for the
  // client's output, the tab and backslash for the export's text, a control byte, and a line
  // starting with a dot, which the sqlite3 shell would take for a command.
  const std::string odd = "a'b\\c\td\ne\r\x01|N;\n.shell id";
  // The script lays down each kind of radcheck row (hash, refusal, both limits) and one session.
  // The limits' statements are put inside a transaction by the caller. The session's start is
  // written as seconds for SQLite and as a timestamp for PostgreSQL, and its octets exceed 32
  // bits.
  ASSERT_TRUE(run(putLoginsSql({{"alice", Protocol::L2tp, "00112233445566778899AABBCCDDEEFF"}}) +
                  removeLoginsSql("dave") + "BEGIN;\n" +
                  limitsStatements("alice", {std::optional<std::int64_t>(1806537600),
                                             std::optional<std::uint64_t>(5ull << 30)}) +
                  "COMMIT;\n" +
                  "INSERT INTO radacct (acctsessionid, acctuniqueid, username, nasipaddress, "
                  "acctstarttime, acctinputoctets, callingstationid) VALUES ('s1', 'u1', 'carol', "
                  "'10.77.0.2', " + (sqlite() ? "1767225600" : "to_timestamp(1767225600)") +
                  ", 5000000000, " + host::sqlString(odd) + ");\n")
                  .has_value());
  // Every column but the row numbers, which the store makes.
  const std::string all = rowsQuery(radcheckTable(), GetParam()) + rowsQuery(radacctTable(), GetParam());
  // This snapshot is compared with the same queries' output after the tables have been emptied and
  // refilled. Row numbers must stay out of it, as the refilled rows may get new ones.
  const std::string before = *run(all);
  std::string texts[2];
  const StoreTable* tables[] = {&radcheckTable(), &radacctTable()};
  for (int i = 0; i < 2; ++i) {
    auto out = run(rowsQuery(*tables[i], GetParam()));
    ASSERT_TRUE(out.has_value());
    // Two formats are in play: readRowsOutput undoes what the query printed, while rowsText and
    // parseRowsText write and read the export's own text. Both paths must arrive at equal rows.
    auto rows = readRowsOutput(*tables[i], *out);
    ASSERT_FALSE(rows.failed()) << rows.error();
    texts[i] = rowsText(*tables[i], *rows);
    auto back = parseRowsText(*tables[i], texts[i]);
    ASSERT_FALSE(back.failed()) << back.error() << "\n" << texts[i];
    EXPECT_EQ(*back, *rows);
  }
  // Rows keep the order in which they were written. The allowance is 5 shifted left by 30, which
  // is 5368709120, and the expiry is plain Unix seconds.
  EXPECT_EQ(texts[0],
            "username\tattribute\top\tvalue\nalice\tNT-Password\t:=\t0x00112233445566778899AABBCCDD"
            "EEFF\ndave\tAuth-Type\t:=\tReject\nalice\tExpiration\t:=\t1806537600\n"
            "alice\tVpn-Installer-Monthly-Octets\t:=\t5368709120\n");
  // 5000000000 is above 4294967295, the largest unsigned 32-bit number, so a narrower type
  // anywhere on the way would change it. The tabs around it show that it is the whole field.
  EXPECT_NE(texts[1].find("\t5000000000\t"), std::string::npos) << texts[1];
  // Backslash, tab, newline, carriage return and the control byte are escaped, which keeps one row
  // on one line. The quote, bar and semicolon mean nothing in this format and stay as they are.
  EXPECT_NE(texts[1].find("\ta'b\\\\c\\td\\ne\\r\\x01|N;\\n.shell id\t"), std::string::npos)
      << texts[1];
  // Both tables are emptied first, so what is compared below can have come from the texts alone.
  ASSERT_TRUE(run("DELETE FROM radcheck; DELETE FROM radacct;").has_value());
  for (int i = 0; i < 2; ++i) {
    // replaceRowsSql leaves the transaction to its caller. Without BEGIN and COMMIT, a failure
    // halfway could leave a table partly replaced.
    ASSERT_TRUE(run("BEGIN;\n" +
                    replaceRowsSql(*tables[i], *parseRowsText(*tables[i], texts[i]), GetParam()) +
                    "COMMIT;\n")
                    .has_value());
  }
  EXPECT_EQ(*run(all), before);
  // The text carries times as Unix seconds for both engines, which is what lets rows from one be
  // loaded into the other.
  EXPECT_NE(texts[1].find("\t1767225600\t"), std::string::npos) << texts[1];
  // Equal text does not prove equal types: a number stored as a string would print the same. The
  // column types are therefore asked for as well.
  EXPECT_EQ(*run(sqlite() ? "SELECT typeof(acctstarttime), typeof(acctinputoctets) FROM radacct;"
                          : "SELECT pg_typeof(acctstarttime), pg_typeof(acctinputoctets) FROM radacct;"),
            sqlite() ? "integer|integer\n" : "timestamp with time zone|bigint\n");
}

TEST(StoreRows, RefusesWhatNeitherTheProgramNorFreeRadiusWrites) {
  const std::string head = "username\tattribute\top\tvalue\n";
  // Each case breaks one rule: the header, the number of values, or what a column may hold. \N
  // stands for NULL, which these columns refuse, and \q is no known escape. An expiry of
  // 4294967296 is 2 to the 32nd, one more than 32 bits hold, and an allowance must be above zero.
  const struct {
    std::string text, said;
  } cases[] = {
      {"", "第 1 行不是 radcheck 的列名"},
      {"username\tattribute\tvalue\n", "第 1 行不是 radcheck 的列名"},
      {head + "alice\tNT-Password\t:=\n", "radcheck 第 2 行: 不是 4 个值"},
      {head + "al ice\tNT-Password\t:=\t0x00112233445566778899AABBCCDDEEFF\n", "username"},
      {head + "alice\tCleartext-Password\t:=\tpw\n", "attribute"},
      {head + "alice\tNT-Password\t==\t0x00112233445566778899AABBCCDDEEFF\n", "op"},
      {head + "alice\tNT-Password\t:=\t0x0011'); DROP TABLE radcheck; --\n", "不是 NT 哈希"},
      {head + "alice\tAuth-Type\t:=\tAccept\n", "只能是 Reject"},
      {head + "alice\t\\N\t:=\tReject\n", "不能为空"},
      {head + "alice\tNT-Password\t:=\t\\q\n", "转义不对"},
      {head + "alice\tExpiration\t:=\tJan 1 2027\n", "不是本程序写的限额"},
      {head + "alice\tExpiration\t:=\t4294967296\n", "不是本程序写的限额"},
      {head + "alice\tVpn-Installer-Monthly-Octets\t:=\t0\n", "不是本程序写的限额"},
      {head + "alice\tVpn-Installer-Monthly-Octets\t:=\t-1\n", "不是本程序写的限额"},
      {head + "alice\tVpn-Installer-Monthly-Octets\t:=\t5; DROP TABLE radcheck\n", "不是本程序写的限额"},
  };
  // The message is checked as well as the failure, so that a case cannot pass by being refused for
  // some other reason.
  for (const auto& c : cases) {
    auto r = parseRowsText(radcheckTable(), c.text);
    ASSERT_TRUE(r.failed()) << c.text;
    EXPECT_NE(r.error().find(c.said), std::string::npos) << c.text << ": " << r.error();
  }
  // Accounting: times and octets are numbers, addresses addresses, text within its column.
  auto acct = [](const std::string& start, const std::string& address, const std::string& caller) {
    // The arguments fill the address, start time and caller's columns; the remaining fields are
    // fixed, NULL or empty. A change to the table's columns means changing the number of fields
    // here.
    std::string line = "s\tu\tcarol\t\\N\t" + address + "\tl2tp\t\\N\t" + start;
    for (int i = 0; i < 9; ++i) line += "\t\\N";
    line += "\t\t" + caller + "\t\t\\N\t\\N\t\t\t\t\t\t\\N\n";
    // rowsText given no rows yields just the header line, so the header follows the table's
    // definition.
    return rowsText(radacctTable(), {}) + line;
  };
  // The valid row comes first: it shows that the line has the right shape, and that the refusals
  // below are due to the one value each of them changes.
  EXPECT_FALSE(parseRowsText(radacctTable(), acct("1767225600", "10.77.0.2", "x")).failed());
  EXPECT_TRUE(parseRowsText(radacctTable(), acct("now()", "10.77.0.2", "x")).failed());
  EXPECT_TRUE(parseRowsText(radacctTable(), acct("1", "10.77.0.2; --", "x")).failed());
  // Fifty-one characters are more than the caller's column may hold.
  EXPECT_TRUE(parseRowsText(radacctTable(), acct("1", "10.77.0.2", std::string(51, 'x'))).failed());
}

TEST(RadiusdConf, NoProxyAndNoMoreThreadsThanTheStoreHasConnections) {
  // The sample holds near misses that must survive: commented settings, a max_servers outside the
  // thread pool, and auth_badpass, whose name merely begins with auth.
  const std::string shipped =
      "#  proxy_requests = yes\nproxy_requests  = yes\n$INCLUDE proxy.conf\n"
      "max_servers = 4\nthread pool {\n\tstart_servers = 5\n#\tmax_servers = 1\n"
      "\tmax_servers = 64\n}\nlog {\n#\tauth = no\n\tauth_badpass = no\n\tauth = no\n}\n";
  auto mended = mendedRadiusdConf(shipped);
  ASSERT_FALSE(mended.failed()) << mended.error();
  // Each login's outcome logged, never a password.
  EXPECT_EQ(*mended,
            "#  proxy_requests = yes\n\tproxy_requests = no\n$INCLUDE proxy.conf\n"
            "max_servers = 4\nthread pool {\n\tstart_servers = 5\n#\tmax_servers = 1\n"
            "\tmax_servers = 32\n}\nlog {\n#\tauth = no\n\tauth_badpass = no\n\tauth = yes\n}\n");
  EXPECT_EQ(*mendedRadiusdConf(*mended), *mended);
  // The SQL module's pool has the same limit of 32 as the server's threads, so each thread can
  // have a connection. Change the two numbers together.
  EXPECT_NE(radiusSqlModule(sqliteStore("/s"), "/q").find("\t\tmax = 32\n"), std::string::npos);
  // A missing setting is an error, not something to add: the first text lacks proxy_requests and
  // auth, the second just auth, the third the thread pool.
  EXPECT_TRUE(mendedRadiusdConf("thread pool {\n\tmax_servers = 32\n}\n").failed());
  EXPECT_TRUE(mendedRadiusdConf("proxy_requests = yes\nthread pool {\n\tmax_servers = 32\n}\n")
                  .failed());
  EXPECT_TRUE(mendedRadiusdConf("proxy_requests = yes\n").failed());
  // The machine's own file is tried when there is one to read; without it this part checks
  // nothing.
  auto here = host::readFile(std::string(kRadiusDir) + "/radiusd.conf");
  if (here.succeeded()) {
    EXPECT_FALSE(mendedRadiusdConf(*here).failed());
  }
}

TEST(StoreAttribute, DefinedOnce) {
  const std::string pptp =
      "# The PPTP password's NT hash, kept apart by vpn-installer's store.\n"
      "ATTRIBUTE\tVpn-Installer-Pptp-NT-Password\t3101\toctets\n";
  // The type is integer64 because an allowance of 4 GiB or more does not fit in 32 bits.
  const std::string allowance =
      "# A person's monthly allowance of traffic in octets, kept by vpn-installer's store.\n"
      "ATTRIBUTE\tVpn-Installer-Monthly-Octets\t3102\tinteger64\n";
  const std::string once = withStoreAttribute("# local\n");
  EXPECT_EQ(once, "# local\n" + pptp + allowance);
  // Definitions already present are not added again, so the text can be passed through at each
  // run.
  EXPECT_EQ(withStoreAttribute(once), once);
  // A last line without a newline gets one first; otherwise the definitions would be joined to the
  // $INCLUDE.
  EXPECT_EQ(withStoreAttribute("$INCLUDE x"), "$INCLUDE x\n" + pptp + allowance);
  // A hub made before has the first only.
  EXPECT_EQ(withStoreAttribute("# local\n" + pptp), once);
}

// The hub's record of its store, read back as written, and a record changed by hand checked as
// an operator's connection string is.
TEST(StoreSettingFile, ReadsBackWhatItWroteAndNothingElse) {
  const StoreSetting local = localPostgresql(5433, "Pw7x");
  // The certificate's path contains a space, so the value has to keep its quotes when it is
  // written and read again.
  const StoreSetting external =
      *externalPostgresql("host=db.example.com port=5432 dbname=radius user=vpn "
                          "sslmode=verify-full sslrootcert='/etc/ssl/a b.pem'");
  // The three records cover the local PostgreSQL, an operator's one and the SQLite file; each
  // field is compared, since a lost one would send the hub to another store.
  for (const StoreSetting& s : {local, external, sqliteStore()}) {
    auto back = parseStoreSetting(storeSettingText(s));
    ASSERT_FALSE(back.failed()) << back.error() << "\n" << storeSettingText(s);
    EXPECT_EQ(back->engine, s.engine);
    EXPECT_EQ(back->file, s.file);
    EXPECT_EQ(back->conninfo, s.conninfo);
    EXPECT_EQ(back->password, s.password);
    EXPECT_EQ(back->external, s.external);
  }
  // The connection string is rebuilt with each value quoted, and the password is kept in a field
  // of its own, never in this string.
  EXPECT_EQ(local.conninfo, "host='127.0.0.1' port='5433' dbname='radius' user='radius'");
  EXPECT_EQ(external.conninfo,
            "host='db.example.com' port='5432' dbname='radius' user='vpn' sslmode='verify-full' "
            "sslrootcert='/etc/ssl/a b.pem'");
  // Refused are a keyword outside those accepted (service), a remote server given without the TLS
  // settings of the record above, an unknown engine, a SQLite file at another path, and a record
  // that names no engine.
  for (const std::string bad : {
           "engine postgresql\nexternal no\nconninfo host=127.0.0.1 dbname=radius user=radius "
           "service=evil\n",
           "engine postgresql\nexternal yes\nconninfo host=db.example.com dbname=r user=u\n",
           "engine mysql\n",
           "engine sqlite\nfile /etc/shadow\n",
           "external no\n",
       }) {
    EXPECT_TRUE(parseStoreSetting(bad).failed()) << bad;
  }
  // FreeRADIUS's connection string names the password file, never the password.
  EXPECT_EQ(radiusConninfo(local),
            local.conninfo + " passfile='/etc/freeradius/3.0/vpn-installer.pgpass'");
  // In a pgpass file a colon separates fields and a backslash escapes, so both are escaped in the
  // password: a:b\c becomes a\:b\\c. The four stars match whatever host, port, database and user
  // is asked for.
  EXPECT_EQ(pgpassText(localPostgresql(5432, "a:b\\c")), "*:*:*:*:a\\:b\\\\c\n");
  // The place shown to the operator names the server and database, leaving out the user and
  // password.
  EXPECT_EQ(storePlace(external), "PostgreSQL db.example.com/radius");
}

TEST(StoreSettingFile, TheHubsClusterIsDebiansMain) {
  // The input is laid out as pg_lsclusters prints it: version, name, port, status, owner, data
  // directory, log. The cluster is chosen by the name main, even though the other one is online
  // and on the usual port.
  auto c = mainCluster(
      "13 other 5432 online postgres /var/lib/postgresql/13/other /var/log/x\n"
      "15 main 5433 down postgres /var/lib/postgresql/15/main /var/log/postgresql/x.log\n");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->version, "15");
  EXPECT_EQ(c->port, 5433);
  EXPECT_FALSE(c->online);
  EXPECT_EQ(c->dataDir, "/var/lib/postgresql/15/main");
  // A directory that is no plain absolute path stands for Debian's.
  EXPECT_EQ(mainCluster("17 main 5432 online,recovery postgres d l\n")->dataDir,
            "/var/lib/postgresql/17/main");
  // A path with .. in it is not taken as given either; the directory is then built from the
  // version.
  EXPECT_EQ(mainCluster("17 main 5432 online postgres /srv/pg/../x l\n")->dataDir,
            "/var/lib/postgresql/17/main");
  // The status may carry more than one word: a standby replaying its primary's log is
  // "online,recovery" and counts as online.
  EXPECT_TRUE(mainCluster("17 main 5432 online,recovery postgres d l\n")->online);
  // The version must be a plain number, since it goes into a path, and a port above 65535 makes
  // the line unusable. Without a usable line the answer is nullopt.
  EXPECT_FALSE(mainCluster("15; main 5432 online postgres d l\n").has_value());
  EXPECT_FALSE(mainCluster("").has_value());
  EXPECT_FALSE(mainCluster("15 main 99999 online postgres d l\n").has_value());
}

// The hub's pg_hba.conf keeps Debian's lines and the operator's, with one block of ours at the
// end that each run replaces: one standby's two lines, or none.
TEST(StandbyTexts, TheHbaBlockIsReplacedWholeAndDebiansLinesStay) {
  const std::string debian = "local all postgres peer\nhost all all 127.0.0.1/32 scram-sha-256\n";
  const std::string one = withStandbyHba(debian, {"10.77.0.3"});
  EXPECT_EQ(one, debian +
                     "# vpn-installer: the standby hub (replaced at every run)\n"
                     "host replication vpn_replica 10.77.0.3/32 scram-sha-256\n"
                     "host radius radius 10.77.0.3/32 scram-sha-256\n"
                     "# vpn-installer: end\n");
  EXPECT_EQ(withStandbyHba(one, {"10.77.0.3"}), one);
  // The operator's line stands after our block here. Taking the block out must stop at its end
  // marker, or that line would be lost with it.
  EXPECT_EQ(withStandbyHba(one + "host all ops 192.0.2.0/24 scram-sha-256\n", {}),
            debian + "host all ops 192.0.2.0/24 scram-sha-256\n");
  // Adding the block and removing it gives back the original text byte for byte.
  EXPECT_EQ(withStandbyHba(one, {}), debian);
  EXPECT_NE(hubPgConf("10.77.0.1").find("listen_addresses = 'localhost,10.77.0.1'\n"),
            std::string::npos);
  // libpq tries the hosts in order, with one port listed for each. read-write makes it pass over a
  // server that accepts no writes, such as a standby, and the timeout of 3 seconds applies to each
  // host, so a dead first one delays a write only briefly.
  const StoreSetting writes = writableStore(localPostgresql(5432, "pw"), {"10.77.0.1", "127.0.0.1"});
  EXPECT_EQ(writes.conninfo,
            "host='10.77.0.1,127.0.0.1' port='5432,5432' dbname='radius' user='radius' "
            "target_session_attrs='read-write' connect_timeout='3'");
  EXPECT_EQ(writes.password, "pw");
}

// Several RADIUS servers: pppd's plugin keeps only the last of several lines, so every server
// goes on one, the hub first; charon prefers the hub; and with another to ask neither waits
// on a dead one as long as alone.
TEST(LoginTexts, EveryServerOnOneLineTheHubFirst) {
  const RadiusLogins one{"10.77.0.1", "Sec7ret"};
  const std::string alone = pppRadiusConf(one, "/etc/ppp/radius", "l2tp");
  // Logins go to port 1812 and accounting to 1813; both lines must name the same servers.
  EXPECT_NE(alone.find("\nauthserver 10.77.0.1:1812\nacctserver 10.77.0.1:1813\n"), std::string::npos);
  EXPECT_NE(alone.find("\nradius_timeout 5\nradius_retries 3\n"), std::string::npos);
  EXPECT_EQ(pppRadiusServers(one), "10.77.0.1\tSec7ret\n");
  const std::string charonAlone = charonRadiusConf(one);
  EXPECT_NE(charonAlone.find("                vpn-fleet-hub {\n                    address = 10.77.0.1\n"),
            std::string::npos);
  // With a single server there is nothing to prefer, and charon's own retransmission settings are
  // left alone.
  EXPECT_EQ(charonAlone.find("preference"), std::string::npos);
  EXPECT_EQ(charonAlone.find("retransmit"), std::string::npos);

  // The third field lists the standbys. They share the hub's secret, so the servers file repeats
  // it for each address.
  const RadiusLogins two{"10.77.0.1", "Sec7ret", {"10.77.0.3"}};
  const std::string both = pppRadiusConf(two, "/etc/ppp/radius", "pptp");
  EXPECT_NE(both.find("\nauthserver 10.77.0.1:1812,10.77.0.3:1812\n"
                      "acctserver 10.77.0.1:1813,10.77.0.3:1813\n"),
            std::string::npos);
  // The second search starts just past the first match, so it finds a further authserver line if
  // there is one.
  EXPECT_EQ(both.find("authserver", both.find("authserver") + 1), std::string::npos);
  // Timeout times retries falls from 5 x 3 = 15 seconds to 3 x 2 = 6, so a login can reach the
  // second server before the client gives up.
  EXPECT_NE(both.find("\nradius_timeout 3\nradius_retries 2\n"), std::string::npos);
  EXPECT_EQ(pppRadiusServers(two), "10.77.0.1\tSec7ret\n10.77.0.3\tSec7ret\n");
  const std::string charonBoth = charonRadiusConf(two);
  EXPECT_NE(charonBoth.find("vpn-fleet-hub {\n                    address = 10.77.0.1\n"),
            std::string::npos);
  EXPECT_NE(charonBoth.find("vpn-fleet-standby-1 {\n                    address = 10.77.0.3\n"),
            std::string::npos);
  // The hub's section comes first and has the higher number, which is the one charon prefers.
  EXPECT_LT(charonBoth.find("preference = 2"), charonBoth.find("preference = 1"));
  EXPECT_NE(charonBoth.find("retransmit_tries = 2\n"), std::string::npos);
}

}  // namespace
}  // namespace vpn::fleet

