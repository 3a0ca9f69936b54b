// The book of people in each of its homes, as the commands use it: the account files through
// the accounts model, and the fleet's store through the real SQLite over FreeRADIUS's schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/files.h"
#include "host/nt_hash.h"
#include "host/process.h"
#include "host/temp_dir.h"
#include "skip.h"
#include "vpn/fleet/settings.h"
#include "vpn/ikev2/plan.h"
#include "vpn/people/book_homes.h"

namespace vpn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Secrets "S1", "S2", ... in the order they are drawn.
FreshSecret counted() {
  // The count sits behind a shared pointer, so copies of the returned function draw from one
  // sequence and no secret comes twice. Each call of counted() starts again at S1, which is what
  // lets every table row below name S1 and S2.
  auto n = std::make_shared<int>(0);
  return [n] { return "S" + std::to_string(++*n); };
}

// The first range is L2TP's and the second PPTP's. IKEv2 is on, so a new person is expected to get
// an EAP login as well. The two texts are what the files hold before the command.
Installation installation(std::string chap, std::string secrets) {
  Installation in;
  in.ranges = {"10.10.10", "192.168.30"};
  in.serverAddress = "203.0.113.7";
  in.ikev2 = Ikev2Plan::on("10.10.20", "203.0.113.7");
  in.chapSecrets = std::move(chap);
  in.ipsecSecrets = std::move(secrets);
  return in;
}

enum class Op { Add, Rekey, Remove };

// Lets one table drive all three commands, whichever home the book has.
host::Result<Person> apply(Book& book, Op op, const std::string& name) {
  switch (op) {
    case Op::Add: return book.add(name);
    case Op::Rekey: return book.rekey(name);
    case Op::Remove: return book.remove(name);
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler that checks
  // enum switches can point at a new Op without a case.
  return host::Result<Person>::failure("");
}

TEST(FilesBook, EachCommandChangesBothFilesOrSaysWhyNot) {
  // carol holds .2 in both ranges, so the first free address is .3 in each. friend has a PPTP line
  // alone, with * for its address.
  const std::string chap =
      "carol    l2tpd    Old1    10.10.10.2\ncarol    pptpd    Old2    192.168.30.2\n"
      "friend pptpd Fr1end *\n";
  // The PSK and RSA lines belong to nobody. carol's EAP secret is the same as her L2TP one, and a
  // rekey must keep the two equal.
  const std::string secrets = "%any %any : PSK \"key\"\n: RSA /etc/ipsec.d/private/vpn-server.key\n"
                              "carol : EAP \"Old1\"\n";
  // The Has and Lacks lists are pieces of text looked for after a command that succeeds; a refused
  // row leaves them empty because they are not read. The removed text is compared for Op::Remove
  // alone.
  const struct {
    std::string name;
    Op op;
    std::string who;
    std::string refused;                      // empty: done
    std::vector<std::string> chapHas, chapLacks, secretsHas, secretsLacks;
    std::string removed;                      // what a removal says went
  } cases[] = {
      {"a new person at the first free addresses", Op::Add, "dave", "",
       {"dave    l2tpd    S1    10.10.10.3\n", "dave    pptpd    S2    192.168.30.3\n"}, {},
       {"dave : EAP \"S1\"\n"}, {}, ""},
      {"a name charon takes for carol", Op::Add, "CAROL", "是同一个人", {}, {}, {}, {}, ""},
      {"new secrets, the addresses kept", Op::Rekey, "carol", "",
       {"carol    l2tpd    S1    10.10.10.2\n", "carol    pptpd    S2    192.168.30.2\n"},
       {"Old1", "Old2"}, {"carol : EAP \"S1\"\n"}, {"Old1"}, ""},
      {"no such person", Op::Rekey, "zed", "用户 zed 不存在", {}, {}, {}, {}, ""},
      {"every login of carol", Op::Remove, "carol", "", {"friend"}, {"carol"}, {}, {"carol"},
       " L2TP/IPsec 10.10.10.2 PPTP 192.168.30.2 IKEv2"},
      {"an operator's PPTP line", Op::Remove, "friend", "", {"carol"}, {"friend"}, {}, {},
       " PPTP * IKEv2"},
  };
  for (const auto& c : cases) {
    // A new book and a new counter for every row, so no row depends on the one before. For dave,
    // S1 becomes the L2TP secret, S2 the PPTP one, and the IKEv2 line takes S1 again.
    FilesBook book(installation(chap, secrets), Accounts::read(chap, secrets), counted());
    auto person = apply(book, c.op, c.who);
    // A refusal must leave chap-secrets byte for byte as it was. The loop moves on here because a
    // failed result holds no person for the checks below.
    if (!c.refused.empty()) {
      ASSERT_TRUE(person.failed()) << c.name;
      EXPECT_THAT(person.error(), HasSubstr(c.refused)) << c.name;
      EXPECT_EQ(book.chapSecretsText(), chap) << c.name;
      continue;
    }
    ASSERT_FALSE(person.failed()) << c.name << ": " << person.error();
    for (const auto& s : c.chapHas) EXPECT_THAT(book.chapSecretsText(), HasSubstr(s)) << c.name;
    for (const auto& s : c.chapLacks) EXPECT_THAT(book.chapSecretsText(), Not(HasSubstr(s))) << c.name;
    for (const auto& s : c.secretsHas) EXPECT_THAT(book.ipsecSecretsText(), HasSubstr(s)) << c.name;
    for (const auto& s : c.secretsLacks) {
      EXPECT_THAT(book.ipsecSecretsText(), Not(HasSubstr(s))) << c.name;
    }
    if (c.op == Op::Remove) {
      EXPECT_EQ(removedText(*person, book.hadIkev2(*person)), c.removed) << c.name;
    }
    EXPECT_FALSE(book.fleetWide());
  }
}

// The store over the package's schema, by the real SQLite client.
class StoreBookTest : public testing::Test {
 protected:
  // Loading the schema first gives the later statements their radcheck table. A machine without
  // FreeRADIUS's files skips the test, while a schema that SQLite rejects fails it.
  void SetUp() override {
    auto schema =
        host::readFile(std::string(fleet::kRadiusDir) + "/mods-config/sql/main/sqlite/schema.sql");
    if (schema.failed()) VPN_SKIP("FreeRADIUS's SQLite schema is not here: " + schema.error());
    ASSERT_TRUE(run(*schema).has_value());
  }
  // Gives back what sqlite3 printed, or nullopt when it failed; a query that finds no rows gives
  // an empty text, not nullopt. ADD_FAILURE stands here because gtest's ASSERT macros work only in
  // functions that return void.
  std::optional<std::string> run(const std::string& sql) {
    const std::string input = dir_.path("input.sql");
    if (host::writeFile(input, sql, 0600).failed()) return std::nullopt;
    // Without -bail, sqlite3 would go on after a failed statement and leave the store half
    // changed.
    host::ProcessSpec spec{"sqlite3", {"-bail", dir_.path("store.sqlite")}, host::Output::Capture,
                           {}, std::chrono::seconds(30)};
    spec.input = input;
    host::ProcessResult r = host::runProcess(spec);
    if (!r.succeeded()) {
      ADD_FAILURE() << r.captured;
      return std::nullopt;
    }
    return r.captured;
  }
  // Each run() is a new sqlite3 process, so the store has to be a file here for one call to see
  // what an earlier one wrote.
  host::TempDir dir_;
};

TEST_F(StoreBookTest, EachCommandIsTheStatementsOfItsLogins) {
  // alice has both logins, bob only L2TP, and dave was removed. A removal leaves an Auth-Type
  // Reject row behind, so dave has a row in the store and still must not count as a person.
  const std::string start =
      fleet::putLoginsSql({{"alice", Protocol::L2tp, host::ntHash("a1")},
                           {"alice", Protocol::Pptp, host::ntHash("a2")},
                           {"bob", Protocol::L2tp, host::ntHash("b1")}}) +
      fleet::removeLoginsSql("dave");
  // Joins each row into one line, such as "dave Auth-Type Reject", so that the table can look for
  // it as plain text.
  const std::string rows = "SELECT username || ' ' || attribute || ' ' || value FROM radcheck "
                           "ORDER BY username, attribute;";
  // NT-Password holds the L2TP hash and Vpn-Installer-Pptp-NT-Password the PPTP one. bob's row
  // draws S1 alone: a rekey replaces the logins he has and must not give him a PPTP one. When dave
  // is added again, his Reject row has to go, or it would stand beside the new password.
  const struct {
    std::string name;
    Op op;
    std::string who;
    std::string refused;
    std::vector<std::string> rowsHave, rowsLack;
    std::string removed;
  } cases[] = {
      {"a new person's two hashes", Op::Add, "erin", "",
       {"erin NT-Password 0x" + host::ntHash("S1"),
        "erin Vpn-Installer-Pptp-NT-Password 0x" + host::ntHash("S2")}, {}, ""},
      {"a name charon takes for alice", Op::Add, "@Alice", "是同一个人", {}, {}, ""},
      {"a removed name comes back", Op::Add, "dave", "", {"dave NT-Password"}, {"dave Auth-Type"}, ""},
      {"only the logins bob has", Op::Rekey, "bob", "", {"bob NT-Password 0x" + host::ntHash("S1")},
       {"bob Vpn-Installer", host::ntHash("b1")}, ""},
      {"no such person", Op::Rekey, "zed", "用户 zed 不存在", {}, {}, ""},
      {"a removed person is no person", Op::Rekey, "dave", "用户 dave 不存在", {}, {}, ""},
      {"every login of alice, a refusal kept", Op::Remove, "alice", "", {"alice Auth-Type Reject"},
       {"alice NT-Password"}, " L2TP/IPsec PPTP IKEv2"},
  };
  for (const auto& c : cases) {
    // The rows share one database file, so each first empties the table and puts the same three
    // names back.
    ASSERT_TRUE(run("DELETE FROM radcheck;\n" + start).has_value());
    auto people = run(fleet::peopleQuery());
    ASSERT_TRUE(people.has_value());
    // The account texts are empty, so the people known to this book come from the store's own
    // answer to peopleQuery().
    StoreBook book(installation("", ""), fleet::sqliteStore(dir_.path("store.sqlite")),
                   fleet::readPeople(*people), counted());
    auto person = apply(book, c.op, c.who);
    if (!c.refused.empty()) {
      ASSERT_TRUE(person.failed()) << c.name;
      EXPECT_THAT(person.error(), HasSubstr(c.refused)) << c.name;
      // No statements at all means that a refused command has nothing to run against the store.
      EXPECT_EQ(book.sql(), "") << c.name;
      continue;
    }
    ASSERT_FALSE(person.failed()) << c.name << ": " << person.error();
    // The book only builds the SQL. The store changes here, when the real client runs it, and the
    // rows are read back afterwards.
    ASSERT_TRUE(run(book.sql()).has_value()) << c.name;
    const std::string after = *run(rows);
    for (const auto& r : c.rowsHave) EXPECT_THAT(after, HasSubstr(r)) << c.name << "\n" << after;
    for (const auto& r : c.rowsLack) EXPECT_THAT(after, Not(HasSubstr(r))) << c.name << "\n" << after;
    if (c.op == Op::Remove) {
      EXPECT_EQ(removedText(*person, book.hadIkev2(*person)), c.removed) << c.name;
    }
    EXPECT_TRUE(book.fleetWide());
  }
}

}  // namespace
}  // namespace vpn
