#include "vpn/accounts/install.h"

#include <gtest/gtest.h>

#include "sample_answers.h"

namespace vpn {
namespace {

class InstallAccounts : public testing::Test {
 protected:
  InstallAnswers a = sampleAnswers();  // aB3xY / Pw9zQ1r, Qr7tU / mN4oP5q
  int drawn = 0;
  std::function<std::string()> fresh = [this] { return "fresh" + std::to_string(++drawn); };

  std::string install(const std::string& chap, const ClientRanges& before = {}) {
    Accounts accounts = Accounts::read(chap, "");
    applyInstallation(accounts, a, before, fresh);
    return accounts.chapSecretsText();
  }
  static std::optional<Account> find(const std::string& chap, const std::string& name,
                                     Protocol p = Protocol::L2tp) {
    return Accounts::read(chap, "").find(name, p);
  }
};

TEST_F(InstallAccounts, AFreshFileHoldsTheMainAndEveryBatchAccount) {
  std::string chap = install("");
  BatchSecrets drawnInOrder;
  for (int n = 1; n <= 490; n += 2) {
    drawnInOrder.l2tp.push_back("fresh" + std::to_string(n));
    drawnInOrder.pptp.push_back("fresh" + std::to_string(n + 1));
  }
  EXPECT_EQ(chap, freshChapSecrets(a, drawnInOrder));
  EXPECT_EQ(drawn, 490);
}

TEST_F(InstallAccounts, SameAnswersChangeNothing) {
  const std::string first = install("");
  drawn = 0;
  EXPECT_EQ(install(first, {"10.10.10", "192.168.30"}), first);
  EXPECT_EQ(drawn, 0);
}

// A server that an earlier version installed holds batch secrets anyone who knew its main
// password can work out. Whatever the operator types now, none of them may stay; when the name
// changes, the old accounts go and none of their secrets passes to the new names.
TEST_F(InstallAccounts, DerivableSecretsNeverSurviveARun) {
  InstallAnswers old = a;
  old.l2tpPassword = "oldpw";
  old.pptpPassword = "oldpp";
  BatchSecrets derived;
  for (int i = kFirstBatchHost; i <= kLastBatchHost; ++i) {
    derived.l2tp.push_back("oldpw" + std::to_string(i));
    derived.pptp.push_back("oldpp" + std::to_string(i));
  }
  derived.l2tp[1] = "handed-out";  // aB3xY12 got a secret of its own by hand
  const std::string oldFile = freshChapSecrets(old, derived);

  const struct {
    std::string name;
    std::string l2tpUser, l2tpPassword;
    bool keepsHandedOut;  // aB3xY12's own secret stays
  } cases[] = {
      {"same password", "aB3xY", "oldpw", true},
      {"new password", "aB3xY", "newpw", true},
      {"renamed user", "zZ9", "oldpw", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.l2tpUser = c.l2tpUser;
    a.l2tpPassword = c.l2tpPassword;
    a.pptpPassword = "newpp";
    drawn = 0;
    const std::string chap = install(oldFile, {"10.10.10", "192.168.30"});
    const Accounts accounts = Accounts::read(chap, "");
    for (const Account& acc : accounts.list()) {
      for (const std::string& stem :
           {std::string("oldpw"), std::string("oldpp"), c.l2tpPassword, std::string("newpp")}) {
        EXPECT_FALSE(acc.secret.size() > stem.size() && acc.secret.starts_with(stem) &&
                     acc.secret.find_first_not_of("0123456789", stem.size()) == std::string::npos)
            << acc.name << " " << acc.secret;
      }
    }
    EXPECT_EQ(accounts.find(c.l2tpUser, Protocol::L2tp)->secret, c.l2tpPassword);
    EXPECT_EQ(accounts.find(c.l2tpUser, Protocol::L2tp)->address, "10.10.10.10");
    if (c.keepsHandedOut) {
      EXPECT_EQ(accounts.find("aB3xY12", Protocol::L2tp)->secret, "handed-out");
    } else {
      EXPECT_FALSE(accounts.holderOf("aB3xY"));
      EXPECT_FALSE(accounts.holderOf("aB3xY12"));
      EXPECT_EQ(accounts.find("zZ912", Protocol::L2tp)->address, "10.10.10.12");
    }
    // Every batch secret is new but the one handed out, which a renamed user does not inherit.
    EXPECT_EQ(drawn, c.keepsHandedOut ? 489 : 490);
    EXPECT_EQ(accounts.list().size(), 492u);
  }
}

// People added by name, batch accounts removed on purpose and the operator's own lines: a
// run with the same main names keeps all of it as it is.
TEST_F(InstallAccounts, ARunKeepsPeopleAndRemovals) {
  std::string chap = install("");
  Accounts accounts = Accounts::read(chap, "");
  accounts.remove("aB3xY57", Protocol::L2tp);
  accounts.remove("Qr7tU57", Protocol::Pptp);
  accounts.add({"carol", Protocol::L2tp, "C1", "10.10.10.2"});
  accounts.add({"carol", Protocol::Pptp, "C2", "192.168.30.2"});
  accounts.add({"dave", Protocol::L2tp, "D1", "10.10.10.57"});  // took a freed address
  const std::string before = accounts.chapSecretsText() + "# kept\nop    *    pw    *\n";

  drawn = 0;
  EXPECT_EQ(install(before, {"10.10.10", "192.168.30"}), before);
  EXPECT_EQ(drawn, 0);
}

TEST_F(InstallAccounts, ARemovedMainAccountComesBackAsTyped) {
  Accounts accounts = Accounts::read(install(""), "");
  accounts.removeEverywhere("aB3xY");
  accounts.remove("aB3xY11", Protocol::L2tp);
  drawn = 0;
  const std::string chap = install(accounts.chapSecretsText(), {"10.10.10", "192.168.30"});
  EXPECT_EQ(find(chap, "aB3xY")->secret, "Pw9zQ1r");
  EXPECT_FALSE(find(chap, "aB3xY11"));
  EXPECT_TRUE(find(chap, "aB3xY12"));
  EXPECT_EQ(drawn, 0);
}

// A new main name brings a whole new batch, except where a person already has the name or
// the address.
TEST_F(InstallAccounts, ANewNameLeavesPeopleTheirNamesAndAddresses) {
  Accounts accounts = Accounts::read(install(""), "");
  accounts.remove("aB3xY57", Protocol::L2tp);
  accounts.add({"dave", Protocol::L2tp, "D1", "10.10.10.57"});
  accounts.add({"new12", Protocol::L2tp, "N1", "10.10.10.2"});
  a.l2tpUser = "new";
  const std::string chap = install(accounts.chapSecretsText(), {"10.10.10", "192.168.30"});
  EXPECT_EQ(find(chap, "dave")->address, "10.10.10.57");
  EXPECT_FALSE(find(chap, "new57"));
  EXPECT_EQ(find(chap, "new12")->secret, "N1");
  EXPECT_EQ(find(chap, "new12")->address, "10.10.10.2");
  EXPECT_EQ(find(chap, "new13")->address, "10.10.10.13");
  EXPECT_EQ(find(chap, "new")->address, "10.10.10.10");
  std::set<std::string> addresses;
  for (const Account& acc : Accounts::read(chap, "").list()) {
    if (acc.protocol == Protocol::L2tp) {
      EXPECT_TRUE(addresses.insert(acc.address).second) << "two accounts on " << acc.address;
    }
  }
  // The old main account's line became the new one's, in its place.
  EXPECT_EQ(chap.substr(0, chap.find('\n', chap.find('\n', chap.find('\n') + 1) + 1)),
            "# Secrets for authentication using CHAP\n"
            "# client    server    secret    IP addresses\n"
            "new    l2tpd    Pw9zQ1r    10.10.10.10");
}

TEST_F(InstallAccounts, ANewRangeMovesEveryoneToTheSameLastOctet) {
  Accounts accounts = Accounts::read(install(""), "");
  accounts.add({"carol", Protocol::L2tp, "C1", "10.10.10.2"});
  accounts.add({"op", Protocol::L2tp, "O1", "*"});
  a.l2tpRange = "10.10.50";
  drawn = 0;
  const std::string chap = install(accounts.chapSecretsText(), {"10.10.10", "192.168.30"});
  EXPECT_EQ(find(chap, "carol")->address, "10.10.50.2");
  EXPECT_EQ(find(chap, "aB3xY")->address, "10.10.50.10");
  EXPECT_EQ(find(chap, "aB3xY200")->address, "10.10.50.200");
  EXPECT_EQ(find(chap, "op")->address, "*");
  EXPECT_EQ(find(chap, "Qr7tU200", Protocol::Pptp)->address, "192.168.30.200");
  EXPECT_EQ(drawn, 0);
}

}  // namespace
}  // namespace vpn
