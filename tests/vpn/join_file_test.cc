// A standby hub's join file: what a member's holds and what a standby needs to follow the
// store and take over, read back as written, and refused when any of it is not what the hub
// writes.
#include "vpn/fleet/join_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/wireguard_keys.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/standby.h"

namespace vpn::fleet {
namespace {

using ::testing::HasSubstr;

JoinFile standbyFile() {
  const auto mine = host::newWireguardKeys();
  const auto hub = host::newWireguardKeys();
  const auto lyon = host::newWireguardKeys();
  JoinFile j;
  j.name = "backup";
  j.hubEndpoint = "203.0.113.1:51820";
  j.hubPublicKey = hub->publicKey;
  j.address = "10.77.0.3";
  j.privateKey = mine->privateKey;
  j.secret = "Sec7ret0123456789abc";
  j.psk = "Psk-9xZ-kR2";
  j.hubSshKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGc0wNPp7c4rBzXoHv4FJ";
  j.standby = StandbyPart{
      "15",
      "Rep7licaPassword0123456789abcdef",
      "Sto7rePassword0123456789abcdefgh",
      "Hub7secret0123456789",
      "",
      "",
      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n"
      "-----END OPENSSH PRIVATE KEY-----\n",
      membersText({{"lyon", "10.77.0.2", lyon->publicKey, "Lyon7secret012345678", ""}})};
  return j;
}

TEST(StandbyJoinFile, ReadsBackAsWrittenAndAMembersStaysVersionTwo) {
  const JoinFile j = standbyFile();
  const std::string text = joinFileText(j);
  EXPECT_THAT(text, HasSubstr("vpn-installer-fleet-join 3\n"));
  EXPECT_THAT(text, HasSubstr("\nrole standby\npg-major 15\n"));
  EXPECT_THAT(text, HasSubstr("\nmember lyon 10.77.0.2 "));
  auto back = parseJoinFile(text);
  ASSERT_FALSE(back.failed()) << back.error() << "\n" << text;
  ASSERT_TRUE(back->standby.has_value());
  EXPECT_EQ(back->standby->pgMajor, "15");
  EXPECT_EQ(back->standby->replicaPassword, j.standby->replicaPassword);
  EXPECT_EQ(back->standby->storePassword, j.standby->storePassword);
  EXPECT_EQ(back->standby->hubSecret, j.standby->hubSecret);
  EXPECT_EQ(back->standby->sshPrivateKeyPem, j.standby->sshPrivateKeyPem);
  EXPECT_EQ(back->standby->membersText, j.standby->membersText);

  JoinFile member = j;
  member.standby.reset();
  const std::string memberText = joinFileText(member);
  EXPECT_THAT(memberText, HasSubstr("vpn-installer-fleet-join 2\n"));
  auto memberRead = parseJoinFile(memberText);
  ASSERT_FALSE(memberRead.failed()) << memberRead.error();
  EXPECT_FALSE(memberRead->standby.has_value());

  // A member of a fleet with a standby knows it: version 3, for a program that reads the line.
  member.standbyHub = StandbyRecord{"spare", "10.77.0.9", "backup.example.net",
                                    host::newWireguardKeys()->publicKey};
  const std::string withStandby = joinFileText(member);
  EXPECT_THAT(withStandby, HasSubstr("vpn-installer-fleet-join 3\n"));
  EXPECT_THAT(withStandby, HasSubstr("\nstandby-hub spare 10.77.0.9 backup.example.net "));
  auto read = parseJoinFile(withStandby);
  ASSERT_FALSE(read.failed()) << read.error();
  EXPECT_EQ(read->standbyHub, member.standbyHub);
  for (const std::string& line :
       {std::string("standby-hub spare 10.77.0.9 backup.example.net"),
        "standby-hub spare 10.77.0.9 a\"b " + member.standbyHub->publicKey,
        // the member itself, by address and by name
        "standby-hub spare 10.77.0.3 backup.example.net " + member.standbyHub->publicKey,
        "standby-hub backup 10.77.0.9 backup.example.net " + member.standbyHub->publicKey,
        // twice
        "standby-hub spare 10.77.0.9 y " + member.standbyHub->publicKey + "\n"
        "standby-hub spare 10.77.0.9 y " + member.standbyHub->publicKey}) {
    std::string t = withStandby;
    const size_t at = t.find("standby-hub");
    t.replace(at, t.find('\n', at) - at, line);
    EXPECT_TRUE(parseJoinFile(t).failed()) << line;
  }
}

TEST(StandbyJoinFile, RefusesAStandbysLinesThatAreNotTheHubs) {
  const std::string good = joinFileText(standbyFile());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  const struct {
    std::string text, said;
  } cases[] = {
      {replaced("\nrole standby\n", "\nrole hub\n"), "role: 只能是 standby"},
      {replaced("\npg-major 15\n", "\n"), "缺少 pg-major"},
      {replaced("\npg-major 15\n", "\npg-major 15; rm\n"), "pg-major"},
      {replaced("\nreplica-password Rep7", "\nreplica-password 'Rep7"), "replica-password"},
      {replaced("\nmember lyon 10.77.0.2 ", "\nmember lyon 10.77.0.1 "), "member: "},
      {replaced("\nrole standby\n", "\n"), "只用于备用中心"},
  };
  for (const auto& c : cases) {
    auto r = parseJoinFile(c.text);
    ASSERT_TRUE(r.failed()) << c.said;
    EXPECT_THAT(r.error(), HasSubstr(c.said));
  }
}

// A streaming replica needs the hub's PostgreSQL major version: the standby runs the hub's
// Debian release, and the refusal says which.
TEST(StandbyRelease, OnlyTheHubsRelease) {
  EXPECT_EQ(standbyReleaseProblem("15", "12"), std::nullopt);
  EXPECT_EQ(standbyReleaseProblem("17", "13"), std::nullopt);
  auto other = standbyReleaseProblem("15", "13");
  ASSERT_TRUE(other.has_value());
  EXPECT_THAT(*other, HasSubstr("中心的 PostgreSQL 是 15 (Debian 12)，本服务器是 Debian 13 (PostgreSQL 17)"));
  EXPECT_TRUE(standbyReleaseProblem("15", "11").has_value());
}

}  // namespace
}  // namespace vpn::fleet
