#include "vpn/accounts/names.h"

#include <gtest/gtest.h>

#include "vpn/accounts/changes.h"

namespace vpn {
namespace {

// charon compares names ignoring the case of ASCII letters and reads a leading "@" as nothing.
TEST(IdentityKey, NamesCharonTakesForOnePerson) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"carol", "carol", true},    {"carol", "CAROL", true},
      {"carol", "Carol", true},    {"carol", "@carol", true},
      {"@Carol", "cArOl", true},   {"carol@corp.example", "CAROL@Corp.Example", true},
      {"carol", "carol2", false},  {"carol", "@@carol", false},
      {"carol", "@#carol", false}, {"carol", "carol.", false},
      {"名字", "名字", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameIdentity(c.a, c.b), c.same) << c.a << " " << c.b;
  }
}

TEST(NameProblem, OnlyNamesThatAreOnePersonAndOneFolder) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"carol", true},
      {"carol@corp.example", true},
      {"c.a_r+o-l", true},
      {"@carol", false},
      {"-carol", false},
      {"", false},
      {"ca.crt", false},
      {"ikev2.mobileconfig", false},
      {"ikev2.sswan", false},
      {"ikev2-windows.ps1", false},
      {"ca.crt2", true},
      // Profiles of the fleet's other servers lie in the same folder.
      {"ikev2-lyon.sswan", false},
      {"ikev2-windows-lyon.ps1", false},
      {"ikev2-lyon.mobileconfig", false},
      {"ikev2-.sswan", true},
      {"ikev2-lyon.sswan.txt", true},
      {"include", false},
      {".", false},
      {"..", false},
      {"ann lee", false},
      {std::string(63, 'x'), true},
      {std::string(64, 'x'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(!nameProblem(c.name), c.ok) << c.name;
}

// A new person is refused under any name charon takes for someone either file knows, an
// operator's own IKEv2 line included, and nothing changes.
TEST(AddPerson, RefusesANameThatIsSomeoneElseToCharon) {
  const ClientRanges ranges{"10.10.10", "192.168.30"};
  auto fresh = [] { return std::string("s3cret"); };
  Accounts accounts = Accounts::read("carol l2tpd x 10.10.10.2\n", "Dave : EAP \"y\"\n");
  const std::string chap = accounts.chapSecretsText();
  for (const char* name : {"carol", "CAROL", "Carol", "dave", "DAVE"}) {
    SCOPED_TRACE(name);
    auto added = addPerson(accounts, ranges, name, fresh);
    ASSERT_TRUE(added.failed());
    EXPECT_EQ(accounts.chapSecretsText(), chap);
  }
  EXPECT_NE(addPerson(accounts, ranges, "CAROL", fresh).error().find("已有用户 carol"),
            std::string::npos);
  EXPECT_FALSE(addPerson(accounts, ranges, "erin", fresh).failed());
}

// Every address an operator's line allows is someone's: a new person gets the next one.
TEST(AddPerson, TakesNoAddressThatALineAllows) {
  Accounts accounts =
      Accounts::read("op l2tpd x 10.10.10.2/32 10.10.10.3\nop pptpd x 192.168.30.0/29\n", "");
  auto added =
      addPerson(accounts, {"10.10.10", "192.168.30"}, "erin", [] { return std::string("s3cret"); });
  ASSERT_FALSE(added.failed()) << added.error();
  EXPECT_EQ(added->l2tp->address, "10.10.10.4");
  EXPECT_EQ(added->pptp->address, "192.168.30.8");
}

// Removing a person takes every login charon would take for them.
TEST(RemovePerson, TakesEveryLoginOfTheSameIdentity) {
  Accounts accounts = Accounts::read("carol l2tpd x 10.10.10.2\n",
                                     "carol : EAP \"x\"\nCAROL : EAP \"old\"\nerin : EAP \"e\"\n");
  ASSERT_FALSE(removePerson(accounts, "carol").failed());
  EXPECT_EQ(accounts.ipsecSecretsText({.psk = std::nullopt, .eapLogins = true, .serverKey = ""}),
            "erin : EAP \"e\"\n");
}

}  // namespace
}  // namespace vpn
