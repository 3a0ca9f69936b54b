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
#include "vpn/fleet/store.h"

namespace vpn::fleet {
namespace {

class Store : public testing::Test {
 protected:
  void SetUp() override {
    schema_ = host::readFile(std::string(kRadiusDir) + "/mods-config/sql/main/sqlite/schema.sql");
    if (schema_.failed()) VPN_SKIP("FreeRADIUS's SQLite schema is not here: " + schema_.error());
    ASSERT_TRUE(run(*schema_).has_value());
  }
  // The client's output for `sql`, nullopt when it failed.
  std::optional<std::string> run(const std::string& sql) {
    const std::string input = dir_.path("input.sql");
    if (host::writeFile(input, sql, 0600).failed()) return std::nullopt;
    host::ProcessSpec spec{std::string(kSqlite.client),
                           {"-bail", dir_.path("store.sqlite")},
                           host::Output::Capture,
                           {},
                           std::chrono::seconds(30)};
    spec.input = input;
    host::ProcessResult r = host::runProcess(spec);
    if (!r.succeeded()) {
      ADD_FAILURE() << host::describeFailure(spec, r) << "\n" << r.captured;
      return std::nullopt;
    }
    return r.captured;
  }
  host::TempDir dir_;
  host::Result<std::string> schema_ = host::Result<std::string>::failure("");
};

TEST_F(Store, LoginsPutReplacedAndReadBack) {
  ASSERT_TRUE(run(putLoginsSql({{"alice", Protocol::L2tp, "00112233445566778899AABBCCDDEEFF"},
                                {"alice", Protocol::Pptp, "FFEEDDCCBBAA99887766554433221100"},
                                {"o'neil", Protocol::L2tp, "0123456789ABCDEF0123456789ABCDEF"}}))
                  .has_value());
  // A second put replaces the row rather than adding one.
  ASSERT_TRUE(run(putLoginsSql({{"alice", Protocol::L2tp, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}))
                  .has_value());
  auto people = run(peopleQuery());
  ASSERT_TRUE(people.has_value());
  const std::set<std::pair<std::string, Protocol>> expected = {
      {"alice", Protocol::L2tp}, {"alice", Protocol::Pptp}, {"o'neil", Protocol::L2tp}};
  EXPECT_EQ(readPeople(*people).logins, expected) << *people;
  EXPECT_EQ(readPeople(*people).holderOf("@ALICE"), "alice");
  EXPECT_EQ(readPeople(*people).holderOf("bob"), std::nullopt);
  auto rows = run("SELECT COUNT(*) FROM radcheck;");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, "3\n");

  auto hash = run(hashQuery("alice", Protocol::L2tp));
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(readHash(*hash), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  auto quoted = run(hashQuery("o'neil", Protocol::L2tp));
  ASSERT_TRUE(quoted.has_value());
  EXPECT_EQ(readHash(*quoted), "0123456789abcdef0123456789abcdef");
  auto none = run(hashQuery("bob", Protocol::L2tp));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(readHash(*none), std::nullopt);
}

// A removed person keeps only the row that refuses them; adding them again takes it away.
TEST_F(Store, RemovalLeavesARefusalThatAPutEnds) {
  ASSERT_TRUE(run(putLoginsSql({{"alice", Protocol::L2tp, "00112233445566778899AABBCCDDEEFF"},
                                {"alice", Protocol::Pptp, "FFEEDDCCBBAA99887766554433221100"},
                                {"bob", Protocol::L2tp, "0123456789ABCDEF0123456789ABCDEF"}}))
                  .has_value());
  ASSERT_TRUE(run(removeLoginsSql("alice")).has_value());
  auto rows = run("SELECT username, attribute, op, value FROM radcheck ORDER BY id;");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows,
            "bob|NT-Password|:=|0x0123456789ABCDEF0123456789ABCDEF\n"
            "alice|Auth-Type|:=|Reject\n");
  StorePeople people = readPeople(*run(peopleQuery()));
  EXPECT_EQ(people.removed, std::set<std::string>{"alice"});
  EXPECT_FALSE(people.has("alice", Protocol::L2tp));
  EXPECT_EQ(people.holderOf("alice"), std::nullopt);

  ASSERT_TRUE(run(putLoginsSql({{"alice", Protocol::L2tp, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}))
                  .has_value());
  people = readPeople(*run(peopleQuery()));
  EXPECT_TRUE(people.removed.empty());
  EXPECT_TRUE(people.has("alice", Protocol::L2tp));
}

TEST_F(Store, AStringLiteralIsTheValueItQuotes) {
  for (std::string v : {"plain", "o'neil", "''", "a'; DROP TABLE radcheck; --", "\\'"}) {
    auto out = run("SELECT " + host::sqlString(v) + ";");
    ASSERT_TRUE(out.has_value()) << v;
    EXPECT_EQ(*out, v + "\n");
  }
}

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
  const std::string shipped =
      "simul_count_query = \"\\\n"
      "\tSELECT COUNT(*) FROM radacct WHERE username = '%{SQL-User-Name}'\"\n"
      "simul_verify_query = \"\\\n"
      "\tSELECT radacctid FROM radacct \\\n"
      "\tWHERE username = '%{${group_attribute}}' \\\n"
      "\tAND acctstoptime IS NULL\"\n"
      "group_membership_query = \"SELECT '%{${group_attribute}}'\"\n";
  auto mended = mendedQueries(shipped);
  ASSERT_FALSE(mended.failed());
  EXPECT_EQ(*mended, "simul_count_query = \"" + simultaneousCountQuery() +
                         "\"\nsimul_verify_query = \"" + simultaneousVerifyQuery() +
                         "\"\ngroup_membership_query = \"SELECT '%{${group_attribute}}'\"\n");
  EXPECT_EQ(*mendedQueries(*mended), *mended);
  for (const std::string& query : {simultaneousCountQuery(), simultaneousVerifyQuery()}) {
    EXPECT_NE(query.find("username = '%{SQL-User-Name}' AND nasportid = '%{NAS-Identifier}'"),
              std::string::npos);
    EXPECT_NE(query.find(">= %l - 180"), std::string::npos) << query;
    EXPECT_EQ(query.find('"'), std::string::npos) << "it ends the config string";
  }
  EXPECT_TRUE(mendedQueries("authorize_check_query = \"\"\n").failed());
  EXPECT_TRUE(mendedQueries("#simul_count_query = \"\"\nsimul_verify_query = \"\"\n").failed());

  // The queries this machine's FreeRADIUS ships, if it has them.
  auto shippedHere = host::readFile(shippedQueriesPath(kRadiusDir, kSqlite));
  if (shippedHere.succeeded()) {
    auto real = mendedQueries(*shippedHere);
    ASSERT_FALSE(real.failed());
    EXPECT_NE(real->find("simul_verify_query = \"" + simultaneousVerifyQuery() + "\"\n"),
              std::string::npos);
    EXPECT_EQ(real->find("'%{${group_attribute}}' \\\n\tAND acctstoptime"), std::string::npos);
  }
}

TEST(StoreAttribute, DefinedOnce) {
  const std::string once = withStoreAttribute("# local\n");
  EXPECT_EQ(once,
            "# local\n# The PPTP password's NT hash, kept apart by vpn-installer's store.\n"
            "ATTRIBUTE\tVpn-Installer-Pptp-NT-Password\t3101\toctets\n");
  EXPECT_EQ(withStoreAttribute(once), once);
  EXPECT_EQ(withStoreAttribute("$INCLUDE x"), "$INCLUDE x\n" + once.substr(8));
}

}  // namespace
}  // namespace vpn::fleet
