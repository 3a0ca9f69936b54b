// A fleet as the operator builds it: the real program in two sandboxes, a hub (over Debian's
// FreeRADIUS files and the real SQLite) and a new server, with recording stand-ins for apt and
// systemctl. -addserver hands out a join file that -join takes; both ends of the link, the
// RADIUS clients and logins, and the firewall follow from it, and -removeserver takes it back.
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/nt_hash.h"
#include "host/quoting.h"
#include "host/wireguard_keys.h"
#include "host/x509.h"
#include "forged_export.h"
#include "hub_sandbox.h"
#include "install_run.h"
#include "sandbox/sandbox.h"
#include "skip.h"
#include "vpn/fleet/join_file.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/renewal_file.h"
#include "vpn/fleet/settings.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/ikev2/files.h"
#include "vpn/ikev2/profiles.h"
#include "vpn/move/move_file.h"

namespace vpn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kJoinPath = "/root/vpn-fleet-lyon.join";
const std::string kLink(fleet::kLinkConfPath);
const std::string kMembers(fleet::kMembersPath);
const std::string kLyonName = "lyon.vpn.example";

class FleetRun : public testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = sandbox::unavailableReason()) VPN_SKIP(*reason);
    if (auto reason = hubStore.lay(hub)) VPN_SKIP(*reason);
    // ssh-keygen looks the user up.
    hub.putFile("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
    auto made = hub.run({"-ikev2", "-hub"}, kInput);
    ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(made.out, m, std::regex("服务器IP: (\\S+)"))) << made.out;
    hubAddress = m[1];
  }
  // -addserver lyon on the hub, and the join file it wrote; the operator answers with the name
  // devices reach lyon at (empty: no IKEv2 there).
  fleet::JoinFile addLyon(const std::string& ikev2Name = kLyonName) {
    auto added = hub.run({"-addserver", "lyon"}, ikev2Name + "\n");
    EXPECT_EQ(added.exitStatus, 0) << added.out << added.err;
    EXPECT_THAT(added.out, HasSubstr("已添加集群成员 lyon (链路地址 10.77.0.2)"));
    EXPECT_THAT(added.out, HasSubstr("vpn-installer -join " + kJoinPath));
    EXPECT_THAT(added.out, HasSubstr("加入文件中 hub 一行是 127.0.0.1:51820: 请改为成员服务器能连到的"
                                     "中心地址"));
    auto file = hub.file(kJoinPath);
    EXPECT_TRUE(file.has_value());
    if (!file) return {};
    EXPECT_EQ(file->mode, 0600);
    auto join = fleet::parseJoinFile(file->text);
    EXPECT_FALSE(join.failed()) << join.error() << "\n" << file->text;
    return join.failed() ? fleet::JoinFile{} : *join;
  }
  sandbox::Sandbox hub;
  sandbox::Sandbox member;
  SandboxStore hubStore;
  std::string hubAddress;
};

TEST_F(FleetRun, AMemberJoinsWithTheFileTheHubGaveAndAsksItOverTheLink) {
  // The hub's end: its link, FreeRADIUS on loopback and the link, and the firewall.
  auto link = hub.file(kLink);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->mode, 0600);
  EXPECT_THAT(link->text, HasSubstr("Address = 10.77.0.1/24\nListenPort = 51820\n"));
  EXPECT_THAT(hub.file("/etc/systemd/system/freeradius.service.d/vpn-installer-link.conf")->text,
              HasSubstr("After=wg-quick@wg-fleet.service\n"));
  EXPECT_THAT(hub.file("/etc/nftables.conf")->text,
              HasSubstr("udp dport { 1812-1815 } iifname != { \"lo\", \"wg-fleet\" } drop\n"));

  const fleet::JoinFile join = addLyon();
  ASSERT_FALSE(join.name.empty());
  EXPECT_EQ(join.hubEndpoint, hubAddress + ":51820");
  // The sandbox has no public address to find: the operator hears that the file needs one.
  ASSERT_EQ(hubAddress, "127.0.0.1");
  EXPECT_THAT(hub.file(kJoinPath)->text, HasSubstr("\nhub 127.0.0.1:51820\n"));
  EXPECT_EQ(join.address, "10.77.0.2");
  EXPECT_EQ(join.psk, "Psk-9xZ-kR2");
  // The hub keeps the member's public key and secret, never its private key.
  const std::string memberKey = *host::wireguardPublicKey(join.privateKey);
  auto members = hub.file(kMembers);
  ASSERT_TRUE(members.has_value());
  EXPECT_EQ(members->mode, 0600);
  EXPECT_THAT(members->text,
              HasSubstr("lyon 10.77.0.2 " + memberKey + " " + join.secret + " " + kLyonName + "\n"));
  link = hub.file(kLink);
  EXPECT_THAT(link->text, HasSubstr("[Peer]\n# lyon\nPublicKey = " + memberKey +
                                    "\nAllowedIPs = 10.77.0.2/32\n"));
  EXPECT_THAT(link->text, Not(HasSubstr(join.privateKey)));
  EXPECT_EQ(join.hubPublicKey,
            *host::wireguardPublicKey(
                std::regex_replace(link->text, std::regex("[^]*PrivateKey = (\\S+)[^]*"), "$1")));
  const std::string site = hub.file(kRadius + "/sites-enabled/vpn-installer")->text;
  EXPECT_THAT(site, HasSubstr("\tclient member-lyon {\n\t\tipaddr = 10.77.0.2\n\t\tsecret = \"" +
                              join.secret + "\"\n"));
  EXPECT_THAT(site, HasSubstr("ipaddr = 10.77.0.1\n"));

  // The member: a fresh server installed with -join.
  member.putFile("/root/lyon.join", hub.file(kJoinPath)->text, 0600);
  member.putFile("/etc/hosts", "127.0.0.1\tlocalhost\n10.77.0.1 old vpn-fleet-hub\n");
  auto joined = member.run({"-join", "/root/lyon.join"}, kInput);
  ASSERT_EQ(joined.exitStatus, 0) << joined.out << joined.err;
  const std::vector<std::string> log = sandbox::joined(joined.log);
  EXPECT_THAT(log, testing::Contains(testing::EndsWith(" wireguard-tools")));
  EXPECT_THAT(log, Not(testing::Contains(HasSubstr("freeradius"))));
  EXPECT_THAT(joined.out, HasSubstr("账号: 由集群中心 " + hubAddress + " 管理"));
  const std::string closing = joined.out.substr(joined.out.find("VPN 安装完成"));
  EXPECT_THAT(closing, Not(HasSubstr("Pw-l2tp-7Qz")));
  EXPECT_THAT(closing, HasSubstr("IKEv2 账号: 与 L2TP 账号相同 (由集群中心管理)\n"));
  auto at = [&](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  EXPECT_LT(at("systemctl reload-or-restart wg-quick@wg-fleet"), at("systemctl restart xl2tpd"));
  EXPECT_LT(static_cast<size_t>(at("systemctl restart xl2tpd")), log.size());

  auto memberLink = member.file(kLink);
  ASSERT_TRUE(memberLink.has_value());
  EXPECT_EQ(memberLink->mode, 0600);
  EXPECT_THAT(memberLink->text, HasSubstr("Address = 10.77.0.2/24\nPrivateKey = " +
                                          join.privateKey + "\n"));
  EXPECT_THAT(memberLink->text,
              HasSubstr("PublicKey = " + join.hubPublicKey + "\nEndpoint = " + hubAddress +
                        ":51820\nAllowedIPs = 10.77.0.1/32\nPersistentKeepalive = 25\n"));
  EXPECT_EQ(member.file("/etc/ppp/radius/servers")->text, "10.77.0.1\t" + join.secret + "\n");
  const std::string charon = member.file("/etc/strongswan.d/vpn-installer-radius.conf")->text;
  EXPECT_THAT(charon, HasSubstr("address = 10.77.0.1\n"));
  EXPECT_THAT(charon, HasSubstr("dae {\n                enable = yes\n"));
  EXPECT_THAT(member.file("/etc/ipsec.conf")->text, HasSubstr("rightauth=eap-radius"));
  EXPECT_THAT(member.file("/etc/ppp/options.xl2tpd")->text,
              HasSubstr("radius-config-file /etc/ppp/radius/radiusclient-l2tp.conf\n"));
  EXPECT_THAT(member.file("/etc/ppp/radius/radiusclient-pptp.conf")->text,
              HasSubstr("authserver 10.77.0.1:1812\n"));
  // No account in the files; the fleet's PSK.
  EXPECT_EQ(member.file("/etc/ppp/chap-secrets")->text.find("alice"), std::string::npos);
  EXPECT_THAT(member.file("/etc/ipsec.secrets")->text, HasSubstr("PSK \"Psk-9xZ-kR2\"\n"));
  EXPECT_THAT(member.file("/etc/nftables.conf")->text,
              HasSubstr("udp dport { 3799 } iifname != { \"lo\", \"wg-fleet\" } drop\n"));
  EXPECT_THAT(member.file("/etc/nftables.conf")->text,
              HasSubstr("ip daddr 10.77.0.0/24 oifname != { \"lo\", \"wg-fleet\" } drop\n"));
  EXPECT_EQ(member.file(std::string(fleet::kJoinedPath))->mode, 0600);
  // The hub's key runs one command here, from the link only; the program is where it names.
  auto keys = member.file("/root/.ssh/authorized_keys");
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->mode, 0600);
  EXPECT_EQ(keys->text, "restrict,from=\"10.77.0.1\",command=\"/var/lib/vpn-installer/vpn-installer "
                        "-endsessions\" " + join.hubSshKey + " vpn-installer-fleet-hub\n");
  EXPECT_EQ(hub.file(std::string(fleet::kHubSshKeyPath))->mode, 0600);
  auto program = member.file(std::string(fleet::kProgramCopyPath));
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->mode, 0755);
  EXPECT_EQ(program->text.substr(0, 4), "\x7f" "ELF");

  // IKEv2: the certificate the hub's CA issued lyon, for the name the operator gave; the CA's
  // key stays on the hub, and the people's files are the hub's.
  ASSERT_TRUE(join.hasIkev2());
  EXPECT_EQ(join.ikev2Name, kLyonName);
  EXPECT_EQ(member.file("/etc/ipsec.d/certs/vpn-server.crt")->text, join.ikev2CertPem);
  EXPECT_EQ(member.file("/etc/ipsec.d/private/vpn-server.key")->text, join.ikev2KeyPem);
  EXPECT_EQ(member.file("/etc/ipsec.d/private/vpn-server.key")->mode, 0600);
  const std::string hubCa = hub.file("/etc/ipsec.d/cacerts/vpn-ca.crt")->text;
  EXPECT_EQ(member.file("/etc/ipsec.d/cacerts/vpn-ca.crt")->text, hubCa);
  EXPECT_THAT(member.file("/etc/ipsec.conf")->text, HasSubstr("leftid=" + kLyonName + "\n"));
  EXPECT_FALSE(member.file(std::string(kIkev2CaKeyPath)).has_value());
  EXPECT_FALSE(member.file("/root/vpn-clients/ikev2.sswan").has_value());
  EXPECT_THAT(closing, HasSubstr("IKEv2 服务器地址: " + kLyonName + " "));
  auto caKey = hub.file(std::string(kIkev2CaKeyPath));
  ASSERT_TRUE(caKey.has_value());
  EXPECT_EQ(caKey->mode, 0600);
  EXPECT_TRUE(authorityUsable({hubCa, caKey->text}));
  EXPECT_EQ(join.ikev2CaPem, hubCa);
  EXPECT_EQ(hub.file(kJoinPath)->text.find(caKey->text.substr(30, 40)), std::string::npos);
  // Every folder on the hub has lyon's profiles beside the hub's: the main account's now, a
  // person's when they are added.
  ASSERT_EQ(hub.run({"-adduser", "carol"}).exitStatus, 0);
  for (const auto& [folder, user] : std::vector<std::pair<std::string, std::string>>{
           {"/root/vpn-clients", "alice"}, {"/root/vpn-clients/carol", "carol"}}) {
    auto lyon = hub.file(folder + "/ikev2-lyon.sswan");
    ASSERT_TRUE(lyon.has_value()) << folder;
    EXPECT_EQ(*androidProfileUser(lyon->text), user);
    EXPECT_THAT(lyon->text, HasSubstr("\"addr\": \"" + kLyonName + "\""));
    EXPECT_THAT(lyon->text, HasSubstr(host::pemBase64(hubCa)));
    EXPECT_TRUE(hub.file(folder + "/ikev2-lyon.mobileconfig").has_value()) << folder;
    EXPECT_TRUE(hub.file(folder + "/ikev2-windows-lyon.ps1").has_value()) << folder;
    EXPECT_THAT(hub.file(folder + "/ikev2.sswan")->text, Not(HasSubstr(kLyonName)));
  }

  // The people are the hub's: a member's commands name it.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"-adduser", "carol"}, {"-users"}}) {
    auto refused = member.run(command);
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_THAT(refused.err + refused.out, HasSubstr("账号由集群中心 " + hubAddress + " 管理"));
  }

  // Its logs name the hub by the name its link address has here; the other lines stay.
  const std::string hosts =
      "127.0.0.1\tlocalhost\n10.77.0.1\tvpn-fleet-hub\t# vpn-installer: 集群中心的链路地址\n";
  EXPECT_EQ(member.file("/etc/hosts")->text, hosts);
  EXPECT_THAT(charon, HasSubstr("servers {\n                vpn-fleet-hub {\n"));

  // A later plain run keeps it a member.
  auto again = member.run({"-ikev2"}, kInput);
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_EQ(member.file("/etc/hosts")->text, hosts);
  EXPECT_EQ(member.file(kLink)->text, memberLink->text);
  EXPECT_EQ(member.file("/etc/ppp/chap-secrets")->text.find("alice"), std::string::npos);

  // Removed on the hub: no peer, no client.
  auto removed = hub.run({"-removeserver", "lyon"});
  ASSERT_EQ(removed.exitStatus, 0) << removed.out << removed.err;
  EXPECT_THAT(hub.file(kLink)->text, Not(HasSubstr(memberKey)));
  EXPECT_THAT(hub.file(kRadius + "/sites-enabled/vpn-installer")->text,
              Not(HasSubstr(join.secret)));
  EXPECT_THAT(hub.file(kMembers)->text, Not(HasSubstr("lyon")));
  EXPECT_FALSE(hub.file("/root/vpn-clients/ikev2-lyon.sswan").has_value());
  EXPECT_FALSE(hub.file("/root/vpn-clients/carol/ikev2-windows-lyon.ps1").has_value());
  EXPECT_TRUE(hub.file("/root/vpn-clients/carol/ikev2.sswan").has_value());
}

TEST_F(FleetRun, TheHubsCommandsRefuseWhatTheyCannotDo) {
  addLyon();
  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"-addserver", "lyon"}, "集群成员 lyon 已经存在"},
      {{"-addserver", "a b"}, "成员名 a b 不可用"},
      {{"-removeserver", "paris"}, "集群成员 paris 不存在"},
  };
  for (const Case& c : cases) {
    auto r = hub.run(c.args);
    EXPECT_EQ(r.exitStatus, 1) << c.args[1];
    EXPECT_THAT(r.err + r.out, HasSubstr(c.said)) << c.args[1];
  }
  auto alone = member.run({"-addserver", "lyon"});
  EXPECT_EQ(alone.exitStatus, 1);
  EXPECT_THAT(alone.err + alone.out, HasSubstr("本服务器不是集群中心"));
}

// -deluser and -passwd on the hub ask every member, over SSH inside the link, to end the
// person's sessions; a member that cannot be asked fails the command, named.
TEST_F(FleetRun, TheHubAsksEveryMemberToEndAPersonsSessions) {
  addLyon();
  hub.script("ssh", "echo '[信息] 已断开 carol 的 2 个在线会话'");
  ASSERT_EQ(hub.run({"-adduser", "carol"}).exitStatus, 0);
  auto rekeyed = hub.run({"-passwd", "carol"});
  EXPECT_EQ(rekeyed.exitStatus, 0) << rekeyed.out << rekeyed.err;
  EXPECT_THAT(rekeyed.out, HasSubstr("成员 lyon: [信息] 已断开 carol 的 2 个在线会话\n"));
  EXPECT_THAT(sandbox::joined(rekeyed.log),
              testing::Contains("ssh -i /etc/vpn-installer/fleet-ssh-key -o BatchMode=yes -o "
                                "StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o "
                                "ConnectTimeout=5 -o LogLevel=ERROR root@10.77.0.2 end carol"));
  hub.script("ssh", "echo 'ssh: connect to host 10.77.0.2 port 22: No route to host' >&2; exit 255");
  auto removed = hub.run({"-deluser", "carol"});
  EXPECT_EQ(removed.exitStatus, 1);
  EXPECT_THAT(removed.out, HasSubstr("已删除用户 carol"));
  EXPECT_THAT(removed.out, HasSubstr("警告: 未能请成员 lyon 断开 carol 的会话"));
  EXPECT_THAT(removed.out, HasSubstr("No route to host"));
}

// The hub's timer ends the sessions of people past a limit, on the server that holds them: a
// member is asked over SSH inside the link, as for -deluser. Nothing but the hub acts.
TEST_F(FleetRun, TheHubsTimerEndsTheSessionsPastALimitWhereTheyAre) {
  const std::string unit = "/etc/systemd/system/vpn-installer-limits";
  EXPECT_THAT(hub.file(unit + ".timer")->text, HasSubstr("OnUnitActiveSec=15s\n"));
  EXPECT_THAT(hub.file(unit + ".service")->text,
              HasSubstr("ExecStart=/var/lib/vpn-installer/vpn-installer -enforcelimits\n"));
  addLyon();
  hub.script("ssh", "echo '[信息] 已断开 dave 的 1 个在线会话'");
  ASSERT_EQ(hub.run({"-adduser", "dave", "-allowance", "5MB"}).exitStatus, 0);
  ASSERT_EQ(hub.run({"-adduser", "erin", "-until", "2099-12-31"}).exitStatus, 0);
  auto quiet = hub.run({"-enforcelimits"});
  EXPECT_EQ(quiet.exitStatus, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.out, "");
  // dave's live session on lyon has carried 6 MiB; erin's is within her limits.
  hubStore.sql("INSERT INTO radacct (acctsessionid, acctuniqueid, username, nasipaddress, "
               "nasportid, acctstarttime, acctupdatetime, acctinputoctets, acctoutputoctets) "
               "VALUES ('s1', 'u1', 'dave', '10.77.0.2', 'pptp', now(), now(), 1048576, 5242880), "
               "('s2', 'u2', 'erin', '10.77.0.2', 'l2tp', now(), now(), 0, 0);");
  auto ended = hub.run({"-enforcelimits"});
  EXPECT_EQ(ended.exitStatus, 0) << ended.out << ended.err;
  EXPECT_THAT(ended.out, HasSubstr("dave 本月流量已用完: 断开其在 lyon 上的会话\n"));
  EXPECT_THAT(ended.out, HasSubstr("成员 lyon: [信息] 已断开 dave 的 1 个在线会话\n"));
  EXPECT_THAT(ended.out, Not(HasSubstr("erin")));
  const auto asked = sandbox::joined(ended.log);
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                          [](const std::string& c) { return c.starts_with("ssh "); }),
            1);
  EXPECT_THAT(asked, testing::Contains(testing::EndsWith("root@10.77.0.2 end dave")));
  // A member that cannot be asked fails the run, so that the timer's journal says it.
  hub.script("ssh", "echo 'ssh: connect to host 10.77.0.2 port 22: No route to host' >&2; exit 255");
  auto unreachable = hub.run({"-enforcelimits"});
  EXPECT_EQ(unreachable.exitStatus, 1);
  EXPECT_THAT(unreachable.out, HasSubstr("警告: 未能请成员 lyon 断开 dave 的会话"));
  // On the member the timer's command does nothing.
  member.putFile("/root/lyon.join", hub.file(kJoinPath)->text, 0600);
  ASSERT_EQ(member.run({"-join", "/root/lyon.join"}, kInput).exitStatus, 0);
  auto there = member.run({"-enforcelimits"});
  EXPECT_EQ(there.exitStatus, 0);
  EXPECT_EQ(there.out, "");
  EXPECT_FALSE(member.file(unit + ".timer").has_value());
}

// What the hub's key runs on a member: a request of the form the hub sends, for a name.
TEST_F(FleetRun, AMemberTakesOnlyTheHubsRequest) {
  addLyon();
  member.putFile("/root/lyon.join", hub.file(kJoinPath)->text, 0600);
  ASSERT_EQ(member.run({"-join", "/root/lyon.join"}, kInput).exitStatus, 0);
  member.env("SSH_ORIGINAL_COMMAND=end ../carol");
  auto bad = member.run({"-endsessions"});
  EXPECT_EQ(bad.exitStatus, 1);
  auto alone = hub.run({"-endsessions"});
  EXPECT_EQ(alone.exitStatus, 1);
  EXPECT_THAT(alone.err + alone.out, HasSubstr("本服务器不是集群成员"));
}

// A member's certificate lasts 30 days and the hub's timer gives it a new one every day, over
// SSH inside the link: the member takes only a certificate of its own CA for its own name, and
// has charon serve it. A removed member is renewed no more.
TEST_F(FleetRun, TheHubRenewsEveryMembersCertificateAndAMemberChecksIt) {
  // The timer, and the program it names.
  const std::string unit = "/etc/systemd/system/vpn-installer-renew";
  EXPECT_THAT(hub.file(unit + ".timer")->text, HasSubstr("OnCalendar=daily\n"));
  EXPECT_THAT(hub.file(unit + ".service")->text,
              HasSubstr("ExecStart=/var/lib/vpn-installer/vpn-installer -renewservers\n"));
  EXPECT_EQ(hub.file(std::string(fleet::kProgramCopyPath))->text.substr(0, 4), "\x7f" "ELF");
  auto again = hub.run({"-ikev2"}, kInput);
  EXPECT_THAT(sandbox::joined(again.log),
              testing::Contains("systemctl enable --now vpn-installer-renew.timer"));

  const fleet::JoinFile join = addLyon();
  ASSERT_TRUE(join.hasIkev2());
  const time_t now = std::time(nullptr);
  auto joined = host::parseCertificatePem(join.ikev2CertPem);
  ASSERT_FALSE(joined.failed());
  EXPECT_LE(*host::notAfter(*joined), now + 30 * 86400);
  EXPECT_GT(*host::notAfter(*joined), now + 28 * 86400);
  member.putFile("/root/lyon.join", hub.file(kJoinPath)->text, 0600);
  ASSERT_EQ(member.run({"-join", "/root/lyon.join"}, kInput).exitStatus, 0);

  // The hub sends lyon a new certificate on standard input, never on a command line.
  hub.script("ssh", "cat > /root/renewal.txt; echo '[信息] 已换用集群中心续期的 IKEv2 证书'");
  auto renewed = hub.run({"-renewservers"});
  ASSERT_EQ(renewed.exitStatus, 0) << renewed.out << renewed.err;
  EXPECT_THAT(renewed.out, HasSubstr("成员 lyon: [信息] 已换用集群中心续期的 IKEv2 证书\n"));
  EXPECT_THAT(renewed.out, HasSubstr("成员 lyon 的 IKEv2 证书已续期至 "));
  EXPECT_THAT(sandbox::joined(renewed.log), testing::Contains(testing::EndsWith(" root@10.77.0.2 cert")));
  const std::string text = hub.file("/root/renewal.txt")->text;
  auto parsed = fleet::parseRenewal(text);
  ASSERT_FALSE(parsed.failed()) << parsed.error() << text;
  EXPECT_NE(parsed->certPem, join.ikev2CertPem);
  EXPECT_EQ(fleet::renewalProblem(*parsed, join, now), "");
  for (const auto& entry : renewed.log) {
    for (const std::string& word : entry.argv) EXPECT_EQ(word.find("PRIVATE KEY"), std::string::npos);
  }

  // The member takes it and has charon read it.
  member.env("SSH_ORIGINAL_COMMAND=cert");
  member.script("ipsec", "");
  auto otherCa = makeIkev2Authority(kLyonName, now);
  ASSERT_FALSE(otherCa.failed());
  auto stranger = issueIkev2Credentials(*otherCa, kLyonName, kLyonName, now, kIkev2MemberDays);
  ASSERT_FALSE(stranger.failed());
  const std::string cert = "/etc/ipsec.d/certs/vpn-server.crt";
  const std::string key = "/etc/ipsec.d/private/vpn-server.key";
  struct Case {
    std::string name, text, refused;
  } cases[] = {
      {"another member's", std::regex_replace(text, std::regex("\nname lyon\n"), "\nname paris\n"),
       "证书是给另一台成员的"},
      {"not the hub's", "[Interface]\n", "不是集群中心的证书"},
      {"a certificate not the key's",
       fleet::renewalText({"lyon", join.ikev2CaPem, parsed->keyPem}), "证书与私钥不符"},
      {"another CA's", fleet::renewalText({"lyon", stranger->serverCertPem, stranger->serverKeyPem}),
       "证书不是本成员加入时的 CA 签发的"},
  };
  for (const Case& c : cases) {
    auto r = member.run({"-endsessions"}, c.text);
    EXPECT_EQ(r.exitStatus, 1) << c.name;
    EXPECT_THAT(r.err + r.out, HasSubstr(c.refused)) << c.name;
    EXPECT_TRUE(r.log.empty()) << c.name;
    EXPECT_EQ(member.file(cert)->text, join.ikev2CertPem) << c.name;
  }
  auto taken = member.run({"-endsessions"}, text);
  ASSERT_EQ(taken.exitStatus, 0) << taken.out << taken.err;
  EXPECT_THAT(taken.out, HasSubstr("已换用集群中心续期的 IKEv2 证书，有效至 "));
  EXPECT_EQ(member.file(cert)->text, parsed->certPem);
  EXPECT_EQ(member.file(key)->text, parsed->keyPem);
  EXPECT_EQ(member.file(key)->mode, 0600);
  auto kept = fleet::parseJoinFile(member.file(std::string(fleet::kJoinedPath))->text);
  ASSERT_FALSE(kept.failed());
  EXPECT_EQ(kept->ikev2CertPem, parsed->certPem);
  EXPECT_EQ(sandbox::joined(taken.log),
            (std::vector<std::string>{"ipsec rereadsecrets", "ipsec reload"}));

  // Removed: the timer asks it no more.
  ASSERT_EQ(hub.run({"-removeserver", "lyon"}).exitStatus, 0);
  auto after = hub.run({"-renewservers"});
  EXPECT_EQ(after.exitStatus, 0);
  EXPECT_TRUE(after.log.empty()) << testing::PrintToString(sandbox::joined(after.log));
}

// A join file that is not whole, not ours or newer than the program: a clear error and no
// change, not even a package.
TEST_F(FleetRun, ABadJoinFileChangesNothing) {
  const std::string good = hub.run({"-addserver", "lyon"}, kLyonName + "\n").exitStatus == 0
                               ? hub.file(kJoinPath)->text
                               : std::string();
  ASSERT_FALSE(good.empty());
  const std::string noIkev2 = hub.run({"-addserver", "paris"}, "\n").exitStatus == 0
                                  ? hub.file("/root/vpn-fleet-paris.join")->text
                                  : std::string();
  ASSERT_FALSE(noIkev2.empty());
  ASSERT_EQ(noIkev2.find("ikev2-"), std::string::npos) << noIkev2;
  const std::string magic(fleet::kJoinFileMagic);
  const std::string version = magic + " " + std::to_string(fleet::kMemberJoinFileVersion);
  const std::string newer = magic + " " + std::to_string(fleet::kJoinFileVersion + 1);
  // lyon's certificate for another server's name, and an IKEv2 line lost.
  const std::string otherName = std::regex_replace(good, std::regex("\nikev2-name \\S+"),
                                                   "\nikev2-name paris.vpn.example");
  const std::string noCa = std::regex_replace(good, std::regex("\nikev2-ca \\S+"), "");
  ASSERT_NE(otherName, good);
  ASSERT_NE(noCa, good);
  struct Case {
    std::string name;
    std::string text;
    std::string said;
    std::vector<std::string> args = {"-join", "/root/x.join"};
  } cases[] = {
      {"truncated", good.substr(0, good.find("\npsk ") + 1), "缺少 psk (文件不完整?)"},
      {"foreign", "[Interface]\nPrivateKey = x\n", "不是集群加入文件"},
      {"newer", std::regex_replace(good, std::regex(version), newer),
       fmt::format("格式版本 {} 比本程序 ({}) 新", fleet::kJoinFileVersion + 1,
                   fleet::kJoinFileVersion)},
      {"a PSK with an escape", std::regex_replace(good, std::regex("\npsk \\S+"), "\npsk a\033[2Jb"),
       "psk: 密码和 PSK 不能含有控制字符"},
      {"bad key", std::regex_replace(good, std::regex("\nkey \\S+"), "\nkey abc"),
       "key: 不是 WireGuard 私钥"},
      {"another server's certificate", otherName, "ikev2: 证书不是为 paris.vpn.example 签发的"},
      {"an IKEv2 line lost", noCa, "IKEv2 的几行不全"},
      {"-ikev2 without a certificate from the hub", noIkev2,
       "集群中心没有为成员 paris 签发 IKEv2 证书", {"-ikev2", "-join", "/root/x.join"}},
  };
  for (const Case& c : cases) {
    member.putFile("/root/x.join", c.text, 0600);
    auto r = member.run(c.args, kInput);
    EXPECT_EQ(r.exitStatus, 1) << c.name;
    EXPECT_THAT(r.err + r.out, HasSubstr(c.said)) << c.name;
    EXPECT_TRUE(r.log.empty()) << c.name << ": " << testing::PrintToString(sandbox::joined(r.log));
    EXPECT_FALSE(member.file("/etc/ppp/chap-secrets").has_value()) << c.name;
  }
}

// The hub moves as a whole: its store, its members, its end of the link, its SSH key and its
// CA's key, so that every login and every member's keys hold on the new hub. The main
// accounts keep the store's passwords.
TEST_F(FleetRun, TheHubMovesWithItsStoreAndItsMembers) {
  ASSERT_EQ(hub.run({"-adduser", "carol", "-until", "2099-12-31", "-allowance", "5GB"}).exitStatus, 0);
  addLyon();
  auto exported = hub.run({"-export", "/root/hub.tar"});
  ASSERT_EQ(exported.exitStatus, 0) << exported.out << exported.err;
  EXPECT_THAT(exported.out, HasSubstr("个账号库中的登录、集群成员和链路"));
  EXPECT_THAT(exported.out, HasSubstr("/etc/vpn-installer/fleet-join 中 hub 一行改为新地址"));

  sandbox::Sandbox next;
  SandboxStore nextStore;
  if (auto reason = nextStore.lay(next)) GTEST_SKIP() << *reason;
  next.putFile("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
  next.putFile("/root/hub.tar", hub.file("/root/hub.tar")->text, 0600);
  auto imported = next.run({"-import", "/root/hub.tar"}, "");
  ASSERT_EQ(imported.exitStatus, 0) << imported.out << imported.err;
  EXPECT_THAT(imported.out, HasSubstr("L2TP 主账号: alice / 密码: (账号库中原来的密码)"));
  EXPECT_EQ(nextStore.rows(), hubStore.rows());
  EXPECT_THAT(nextStore.rows(), HasSubstr("alice|NT-Password|0x" + host::ntHash("Pw-l2tp-7Qz")));
  // Limits are rows of the store: they moved with it.
  EXPECT_THAT(nextStore.rows(), HasSubstr("carol|Expiration|4102444800\n"));
  EXPECT_THAT(nextStore.rows(), HasSubstr("carol|Vpn-Installer-Monthly-Octets|5368709120\n"));
  for (const std::string& path : std::vector<std::string>{kMembers, kLink, std::string(fleet::kHubSshKeyPath), std::string(kIkev2CaKeyPath),
        std::string("/etc/ipsec.d/cacerts/vpn-ca.crt"), std::string(fleet::kHubMainsPath),
        std::string("/root/vpn-clients/carol/ikev2-lyon.sswan")}) {
    auto before = hub.file(path);
    auto after = next.file(path);
    ASSERT_TRUE(before && after) << path;
    EXPECT_TRUE(before->text == after->text) << path;
    EXPECT_EQ(after->mode, before->mode) << path;
  }
  EXPECT_THAT(next.file(kRadius + "/sites-enabled/vpn-installer")->text,
              HasSubstr("\tclient member-lyon {\n\t\tipaddr = 10.77.0.2\n"));
  EXPECT_EQ(next.file("/etc/ppp/chap-secrets")->text, hub.file("/etc/ppp/chap-secrets")->text);
}

// Whoever holds a hub's export can remake it, its manifest's hashes too: the import runs none
// of it. An old export whose store was SQL is refused, a person's row that is no login is
// refused, and text that reads as SQL or sqlite3's commands arrives as the text it is, in the
// store alone; the link is made from its key, and a member or a key that is not one is refused.
TEST_F(FleetRun, TheHubsExportIsDataAndTheImportRunsNoneOfIt) {
  ASSERT_EQ(hub.run({"-adduser", "carol"}).exitStatus, 0);
  addLyon();
  ASSERT_EQ(hub.run({"-export", "/root/hub.tar"}).exitStatus, 0);
  const std::string good = hub.file("/root/hub.tar")->text;
  const std::string people(move::kStorePeopleName), accounting(move::kStoreAccountingName);
  const std::string manifest(move::kManifestName);
  // What a daemon reported, in a column of free text: sqlite3's commands and SQL, on lines of
  // their own (COPY's text format writes the line feeds as "\\n").
  const std::string reported = "'\n.shell id>/root/PWNED\nATTACH '/root/PWNED' AS p;";
  const std::string accountingRow =
      "s-1\tu-1\tcarol\t\\N\t10.77.0.2\tl2tp\t\\N\t1767225600\t1767225660\t1767225700\t"
      "\\N\t100\t\\N\t\\N\t\\N\t2048\t4096\t\t" +
      std::regex_replace(reported, std::regex("\n"), "\\n") +
      "\tUser-Request\t\\N\t\\N\t10.10.10.2\t\t\t\t\t\\N\n";

  struct Case {
    std::string name;
    std::function<void(ExportFiles&)> edit;
    std::string refused;  // empty: imported
  } cases[] = {
      {"an old export, its store a script",
       [&](ExportFiles& f) {
         f.erase(people);
         f.erase(accounting);
         f[std::string(move::kOldStoreDumpName)] =
             ".shell id > /root/PWNED\nATTACH DATABASE '/root/PWNED' AS p;\n";
         f[manifest] = std::regex_replace(f[manifest], std::regex("export 2\n"), "export 1\n");
       },
       "它的账号库是一段 SQL (旧版本的导出文件)，导入不会执行它"},
      {"a person's row that is no login",
       [&](ExportFiles& f) {
         f[people] += "mallory\tNT-Password\t:=\t0x'); .shell id > /root/PWNED; --\n";
       },
       "radcheck 第 "},
      {"a person's row of another attribute",
       [&](ExportFiles& f) { f[people] += "mallory\tCleartext-Password\t:=\tpw\n"; },
       "attribute: 不是本程序使用的属性"},
      {"a member whose key is none",
       [&](ExportFiles& f) {
         f[std::string(move::kMembersName)] = std::regex_replace(
             f[std::string(move::kMembersName)], std::regex("lyon 10.77.0.2 \\S+"),
             "lyon 10.77.0.2 not-a-key");
       },
       "集群成员列表: 第 2 行不是一个成员"},
      {"an SSH key that is not the public key's",
       [&](ExportFiles& f) {
         f[std::string(move::kSshPublicKeyName)] =
             "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGc0wNPp7c4rBzXoHv4FJ+5gLpfpRuqX1WtKWOe6kF5S x\n";
       },
       "集群中心的 SSH 私钥与公钥不符"},
      {"text that reads as commands",
       [&](ExportFiles& f) {
         f[accounting] += accountingRow;
         f[std::string(move::kLinkName)] += "PostUp = touch /root/PWNED\n";
       },
       ""},
  };
  for (const Case& c : cases) {
    sandbox::Sandbox next;
    SandboxStore nextStore;
    if (auto reason = nextStore.lay(next)) GTEST_SKIP() << *reason;
    next.putFile("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
    next.putFile("/root/hub.tar", forgedExport(good, c.edit), 0600);
    auto r = next.run({"-import", "/root/hub.tar"}, "");
    EXPECT_FALSE(next.file("/root/PWNED").has_value()) << c.name;
    if (!c.refused.empty()) {
      EXPECT_EQ(r.exitStatus, 1) << c.name << ": " << r.out << r.err;
      EXPECT_THAT(r.err + r.out, HasSubstr(c.refused)) << c.name;
      EXPECT_THAT(r.err + r.out, HasSubstr("本服务器没有任何改变")) << c.name;
      EXPECT_TRUE(r.log.empty()) << c.name;
      EXPECT_FALSE(nextStore.made()) << c.name;
      continue;
    }
    ASSERT_EQ(r.exitStatus, 0) << c.name << ": " << r.out << r.err;
    const std::string stored = nextStore.sql(
        "SELECT encode(convert_to(callingstationid, 'UTF8'), 'hex') FROM radacct "
        "WHERE acctsessionid = 's-1';");
    std::string hex;
    for (unsigned char ch : reported) {
      hex += fmt::format("{:02x}", ch);
    }
    EXPECT_EQ(stored, hex + "\n") << c.name;
    EXPECT_THAT(next.file(kLink)->text, Not(HasSubstr("PostUp")));
    EXPECT_EQ(next.file(kLink)->text, hub.file(kLink)->text);
    EXPECT_EQ(nextStore.rows(), hubStore.rows());
  }
}

// An installed server's accounts could no longer log in once it joins: it asks, keeps them
// unchanged when told no, and keeps the files apart when told yes.
TEST_F(FleetRun, AnInstalledServerAsksBeforeItsAccountsStopWorking) {
  const fleet::JoinFile join = addLyon();
  ASSERT_FALSE(join.name.empty());
  member.putFile("/root/lyon.join", hub.file(kJoinPath)->text, 0600);
  ASSERT_EQ(member.run({}, kInput).exitStatus, 0);
  const std::string chap = member.file("/etc/ppp/chap-secrets")->text;

  auto declined = member.run({"-join", "/root/lyon.join"}, "n\n" + kInput);
  EXPECT_EQ(declined.exitStatus, 1);
  EXPECT_THAT(declined.out, HasSubstr("本服务器的文件中有 492 个账号"));
  EXPECT_THAT(declined.err + declined.out, HasSubstr("没有加入集群: 本服务器的账号没有改变"));
  EXPECT_EQ(member.file("/etc/ppp/chap-secrets")->text, chap);
  EXPECT_FALSE(member.file(kLink).has_value());

  auto agreed = member.run({"-join", "/root/lyon.join"}, "y\n" + kInput);
  ASSERT_EQ(agreed.exitStatus, 0) << agreed.out << agreed.err;
  auto kept = member.file("/etc/vpn-installer/before-join/chap-secrets");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->text, chap);
  EXPECT_EQ(kept->mode, 0600);
  EXPECT_EQ(member.file("/etc/ppp/chap-secrets")->text.find("alice"), std::string::npos);
}

// -addserver NAME -standby: the join file carries what the standby needs to follow the store
// and to take over, and the hub's PostgreSQL lets that one link address stream, as the
// cluster's own files say; one standby at most.
TEST_F(FleetRun, AStandbysJoinFileCarriesTheStoreAndTheHubLetsItStream) {
  addLyon();
  const std::string hba = "/etc/postgresql/15/main/pg_hba.conf";
  const std::string debian = "local all postgres peer\nhost all all 127.0.0.1/32 scram-sha-256\n";
  hub.putFile(hba, debian, 0640);
  hub.script("ssh", "cat > /dev/null");
  auto added = hub.run({"-addserver", "backup", "-standby"}, "backup.vpn.example\n198.51.100.9\n");
  ASSERT_EQ(added.exitStatus, 0) << added.out << added.err;
  EXPECT_THAT(added.out, HasSubstr("已添加集群成员 backup (链路地址 10.77.0.3)"));
  auto file = hub.file("/root/vpn-fleet-backup.join");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->mode, 0600);
  auto join = fleet::parseJoinFile(file->text);
  ASSERT_FALSE(join.failed()) << join.error() << "\n" << file->text;
  ASSERT_TRUE(join->standby.has_value());
  EXPECT_EQ(join->standby->pgMajor, "15");
  EXPECT_THAT(join->standby->membersText, HasSubstr("\nlyon 10.77.0.2 "));
  EXPECT_THAT(hub.file(std::string(fleet::kStoreSettingPath))->text,
              HasSubstr("\npassword " + join->standby->storePassword + "\n"));
  EXPECT_THAT(hub.file("/etc/ppp/radius/servers")->text,
              HasSubstr("127.0.0.1\t" + join->standby->hubSecret + "\n"));
  // (the same key; the file's lines wrapped as PEM's, OpenSSH's at 70)
  EXPECT_EQ(host::pemBase64(join->standby->sshPrivateKeyPem),
            host::pemBase64(hub.file(std::string(fleet::kHubSshKeyPath))->text));
  EXPECT_EQ(join->standby->caKeyPem, hub.file(std::string(kIkev2CaKeyPath))->text);

  // The hub's cluster: the replica role, its end of the link, the standby's lines, restarted.
  EXPECT_EQ(*hubStore.server().superuser(
                "SELECT rolreplication FROM pg_roles WHERE rolname = 'vpn_replica';"),
            "t\n");
  EXPECT_THAT(hub.file("/etc/postgresql/15/main/conf.d/vpn-installer.conf")->text,
              HasSubstr("listen_addresses = 'localhost,10.77.0.1'\n"));
  EXPECT_EQ(hub.file(hba)->text,
            debian + "# vpn-installer: the standby hub (replaced at every run)\n"
                     "host replication vpn_replica 10.77.0.3/32 scram-sha-256\n"
                     "host radius radius 10.77.0.3/32 scram-sha-256\n"
                     "# vpn-installer: end\n");
  EXPECT_THAT(sandbox::joined(added.log), testing::Contains("pg_ctlcluster 15 main restart"));
  auto record = hub.file(std::string(fleet::kStandbyPath));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->mode, 0600);
  EXPECT_THAT(record->text, HasSubstr("\nbackup 10.77.0.3 198.51.100.9 " +
                                      *host::wireguardPublicKey(join->privateKey) + "\n"));

  // A standby of another release could not stream the hub's store: refused before anything.
  member.osRelease("PRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\nID=debian\nVERSION_ID=\"13\"\n");
  member.putFile("/root/backup.join", file->text, 0600);
  auto other = member.run({"-join", "/root/backup.join"}, kInput);
  EXPECT_EQ(other.exitStatus, 1);
  EXPECT_THAT(other.err + other.out,
              HasSubstr("中心的 PostgreSQL 是 15 (Debian 12)，本服务器是 Debian 13 (PostgreSQL 17)"));
  EXPECT_TRUE(other.log.empty()) << sandbox::joined(other.log).front();

  auto second = hub.run({"-addserver", "spare", "-standby"}, "\n198.51.100.10\n");
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_THAT(second.err + second.out, HasSubstr("集群已有备用中心 backup"));
}

// A fleet with a standby: the hub, lyon joined, and a third sandbox for the standby over a
// real PostgreSQL of its own (standing for its copy of the hub's), whose pg_basebackup is
// recorded. The hub's ssh keeps each request and its input as /root/told.N.
class FleetStandbyRun : public FleetRun {
 protected:
  void layStandby() {
    if (auto reason = standbyStore.lay(standby)) GTEST_SKIP() << *reason;
    standby.putFile("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
    standby.putDir("/var/lib/postgresql/15/main", 0700);
    standby.putFile("/var/lib/postgresql/15/main/PG_VERSION", "15\n", 0600);
    standby.putFile("/etc/postgresql/15/main/pg_hba.conf", "local all postgres peer\n", 0640);
    standby.script("runuser",
                   "if [ \"$4\" = pg_basebackup ]; then echo \"$PGPASSWORD\" > /root/replica-password; "
                   "mkdir -p \"${12}\"; touch \"${12}/standby.signal\"; "
                   "else shift 3; exec \"$@\" -h 127.0.0.1 -U postgres; fi");
    standby.script("pkill", "");
    standby.script("ssh", told);
    member.script("pkill", "");
    hub.putFile("/etc/postgresql/15/main/pg_hba.conf", "local all postgres peer\n", 0640);
    hub.script("ssh", told);
  }
  // What a sandbox's ssh was asked the n-th time: the request's line, then its input.
  static std::string toldText(sandbox::Sandbox& sb, int n) {
    auto f = sb.file("/root/told." + std::to_string(n));
    return f ? f->text : "";
  }
  // `to` takes the n-th thing `from` told, as the forced command runs it.
  sandbox::RunResult take(sandbox::Sandbox& from, int n, sandbox::Sandbox& to) {
    const std::string text = toldText(from, n);
    const size_t eol = text.find('\n');
    to.env("SSH_ORIGINAL_COMMAND=" + text.substr(0, eol));
    return to.run({"-endsessions"}, eol == std::string::npos ? "" : text.substr(eol + 1));
  }
  static inline const std::string told =
      "n=$(ls /root/told.* 2>/dev/null | wc -l); echo \"${@: -1}\" > /root/told.$n; "
      "cat >> /root/told.$n";
  sandbox::Sandbox standby;
  SandboxStore standbyStore;
};

// The standby joins: a replica of the hub's store streamed over the link, FreeRADIUS as the
// hub's over that copy, the members' links and logins; the members ask it after the hub; the
// hub tells the members and the standby of each change, as data on the forced command's input.
TEST_F(FleetStandbyRun, TheStandbyJoinsAndEveryServerAsksItWhenTheHubDoesNot) {
  layStandby();
  const fleet::JoinFile lyon = addLyon();
  member.putFile("/root/lyon.join", hub.file(kJoinPath)->text, 0600);
  ASSERT_EQ(member.run({"-join", "/root/lyon.join"}, kInput).exitStatus, 0);
  auto added = hub.run({"-addserver", "backup", "-standby"}, "\n198.51.100.9\n");
  ASSERT_EQ(added.exitStatus, 0) << added.out << added.err;
  auto file = fleet::parseJoinFile(hub.file("/root/vpn-fleet-backup.join")->text);
  ASSERT_FALSE(file.failed()) << file.error();
  const std::string backupKey = *host::wireguardPublicKey(file->privateKey);
  const std::string record = "backup 10.77.0.3 198.51.100.9 " + backupKey;
  // lyon hears of the standby; the hub's own daemons ask it second.
  const std::string toldLyon = hub.file("/root/told.0")->text;
  EXPECT_THAT(toldLyon, testing::StartsWith("standby\n# "));
  EXPECT_THAT(toldLyon, HasSubstr("\n" + record + "\n"));
  EXPECT_THAT(sandbox::joined(added.log), testing::Contains(testing::EndsWith(" root@10.77.0.2 standby")));
  EXPECT_THAT(hub.file("/etc/ppp/radius/radiusclient-l2tp.conf")->text,
              HasSubstr("authserver 127.0.0.1:1812,10.77.0.3:1812\n"));
  const std::string hubSecret = file->standby->hubSecret;
  EXPECT_EQ(hub.file("/etc/ppp/radius/servers")->text,
            "127.0.0.1\t" + hubSecret + "\n10.77.0.3\t" + hubSecret + "\n");

  // lyon takes it: a peer of its own for the standby, and its daemons ask both.
  auto taken = take(hub, 0, member);
  ASSERT_EQ(taken.exitStatus, 0) << taken.out << taken.err;
  EXPECT_THAT(member.file(kLink)->text,
              HasSubstr("[Peer]\n# the standby hub backup\nPublicKey = " + backupKey +
                        "\nEndpoint = 198.51.100.9:51820\nAllowedIPs = 10.77.0.3/32\n"
                        "PersistentKeepalive = 25\n"));
  EXPECT_THAT(member.file("/etc/ppp/radius/radiusclient-pptp.conf")->text,
              HasSubstr("authserver 10.77.0.1:1812,10.77.0.3:1812\n"));
  EXPECT_EQ(member.file("/etc/ppp/radius/servers")->text,
            "10.77.0.1\t" + lyon.secret + "\n10.77.0.3\t" + lyon.secret + "\n");
  EXPECT_THAT(member.file("/etc/strongswan.d/vpn-installer-radius.conf")->text,
              HasSubstr("address = 10.77.0.3\n"));
  EXPECT_THAT(sandbox::joined(taken.log), testing::Contains("pkill -HUP -x charon"));
  EXPECT_THAT(fleet::parseJoinFile(member.file(std::string(fleet::kJoinedPath))->text)
                  ->standbyHub->publicKey,
              backupKey);
  // What is not a standby's line changes nothing.
  const std::string linkBefore = member.file(kLink)->text;
  auto forged = member.run({"-endsessions"}, "backup 10.77.0.3 198.51.100.9 x\nPostUp = sh\n");
  EXPECT_EQ(forged.exitStatus, 1);
  EXPECT_THAT(forged.err + forged.out, HasSubstr("集群中心的备用中心信息不能使用"));
  EXPECT_EQ(member.file(kLink)->text, linkBefore);

  // The standby: Debian's cluster set aside, the hub's streamed in as the replica role (its
  // password never on a command line), then FreeRADIUS over the copy.
  standby.putFile("/root/backup.join", hub.file("/root/vpn-fleet-backup.join")->text, 0600);
  auto joined = standby.run({"-join", "/root/backup.join"}, kInput);
  ASSERT_EQ(joined.exitStatus, 0) << joined.out << joined.err;
  const std::vector<std::string> log = sandbox::joined(joined.log);
  EXPECT_THAT(log, testing::Contains(HasSubstr(" freeradius-postgresql ")));
  const std::string copy =
      "runuser -u postgres -- pg_basebackup -h 10.77.0.1 -p 5432 -U vpn_replica -D "
      "/var/lib/postgresql/15/main -R -X stream -c fast -C -S vpn_standby -w";
  auto at = [&](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  ASSERT_LT(static_cast<size_t>(at(copy)), log.size()) << testing::PrintToString(log);
  EXPECT_LT(at("systemctl reload-or-restart wg-quick@wg-fleet"), at("pg_ctlcluster 15 main stop"));
  EXPECT_LT(at("pg_ctlcluster 15 main stop"), at(copy));
  EXPECT_LT(at(copy), at("pg_ctlcluster 15 main start"));
  EXPECT_LT(at("pg_ctlcluster 15 main start"), at("systemctl restart freeradius"));
  // Its accounting queue is FreeRADIUS's, as on the hub: without it every record fails.
  EXPECT_LT(at("chown freerad:freerad /var/lib/freeradius /var/lib/freeradius/vpn-installer-accounting"),
            at("systemctl restart freeradius"));
  EXPECT_EQ(standby.file("/root/replica-password")->text, file->standby->replicaPassword + "\n");
  for (const std::string& entry : log) {
    EXPECT_EQ(entry.find(file->standby->replicaPassword), std::string::npos) << entry;
  }
  EXPECT_EQ(standby.file("/var/lib/postgresql/15/main.before-standby/PG_VERSION")->text, "15\n");
  auto setting = standby.file(std::string(fleet::kStoreSettingPath));
  ASSERT_TRUE(setting.has_value());
  EXPECT_EQ(setting->mode, 0600);
  EXPECT_THAT(setting->text, HasSubstr("\npassword " + file->standby->storePassword + "\n"));
  EXPECT_THAT(standby.file("/etc/postgresql/15/main/conf.d/vpn-installer.conf")->text,
              HasSubstr("listen_addresses = 'localhost,10.77.0.3'\n"));
  const std::string site = standby.file(kRadius + "/sites-enabled/vpn-installer")->text;
  EXPECT_THAT(site, HasSubstr("\tclient self {\n\t\tipaddr = 10.77.0.3\n\t\tsecret = \"" +
                              file->secret + "\"\n"));
  EXPECT_THAT(site, HasSubstr("\tclient hub {\n\t\tipaddr = 10.77.0.1\n\t\tsecret = \"" +
                              hubSecret + "\"\n"));
  EXPECT_THAT(site, HasSubstr("\tclient member-lyon {\n\t\tipaddr = 10.77.0.2\n\t\tsecret = \"" +
                              lyon.secret + "\"\n"));
  EXPECT_THAT(site, Not(HasSubstr("member-backup")));
  EXPECT_THAT(standby.file(kRadius + "/mods-enabled/sql")->text,
              HasSubstr("host='10.77.0.1,127.0.0.1' port='5432,5432' dbname='radius' user='radius' "
                        "target_session_attrs='read-write'"));
  EXPECT_THAT(site, HasSubstr("sql_write"));
  const std::string standbyLink = standby.file(kLink)->text;
  EXPECT_THAT(standbyLink, HasSubstr("Address = 10.77.0.3/24\nListenPort = 51820\n"));
  EXPECT_THAT(standbyLink, HasSubstr("# the hub\nPublicKey = " + file->hubPublicKey));
  EXPECT_THAT(standbyLink, HasSubstr("# lyon\nPublicKey = " + *host::wireguardPublicKey(lyon.privateKey) +
                                     "\nAllowedIPs = 10.77.0.2/32\n"));
  EXPECT_THAT(standby.file("/etc/ppp/radius/radiusclient-l2tp.conf")->text,
              HasSubstr("authserver 10.77.0.1:1812,10.77.0.3:1812\n"));
  EXPECT_THAT(standby.file("/etc/nftables.conf")->text,
              HasSubstr("udp dport { 1812-1815, 3799 } iifname != { \"lo\", \"wg-fleet\" } drop\n"));
  for (std::string key : {"fleet-ssh-key", "vpn-ca.key"}) {
    auto kept = standby.file(std::string(fleet::kStandbyKeysDir) + "/" + key);
    ASSERT_TRUE(kept.has_value()) << key;
    EXPECT_EQ(kept->mode, 0600);
  }
  EXPECT_EQ(standby.file(std::string(fleet::kStandbyKeysDir) + "/vpn-ca.key")->text,
            hub.file(std::string(kIkev2CaKeyPath))->text);
  // Its people are the hub's while the hub lives.
  auto refused = standby.run({"-adduser", "carol"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(refused.err + refused.out, HasSubstr("本服务器是集群的备用中心，账号由集群中心"));
  // A later run goes on following: no second copy.
  auto again = standby.run({}, kInput);
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_THAT(sandbox::joined(again.log), Not(testing::Contains(HasSubstr("pg_basebackup"))));

  // A member added now knows the standby from its join file; the standby hears of it.
  auto paris = hub.run({"-addserver", "paris"}, "\n");
  ASSERT_EQ(paris.exitStatus, 0) << paris.out << paris.err;
  const std::string parisFile = hub.file("/root/vpn-fleet-paris.join")->text;
  EXPECT_THAT(parisFile, HasSubstr("\nvpn-installer-fleet-join 3\n"));
  EXPECT_EQ(fleet::parseJoinFile(parisFile)->standbyHub->address, "10.77.0.3");
  const std::string toldBackup = hub.file("/root/told.1")->text;
  EXPECT_THAT(toldBackup, testing::StartsWith("members\n"));
  EXPECT_THAT(toldBackup, HasSubstr("\nparis 10.77.0.4 "));
  auto heard = take(hub, 1, standby);
  ASSERT_EQ(heard.exitStatus, 0) << heard.out << heard.err;
  EXPECT_THAT(standby.file(kRadius + "/sites-enabled/vpn-installer")->text,
              HasSubstr("\tclient member-paris {\n\t\tipaddr = 10.77.0.4\n"));
  EXPECT_THAT(standby.file(kLink)->text, HasSubstr("# paris\n"));

  // The standby removed: the members stop asking it, and the hub's store closes to it.
  auto removed = hub.run({"-removeserver", "backup"});
  ASSERT_EQ(removed.exitStatus, 0) << removed.out << removed.err;
  EXPECT_FALSE(hub.file(std::string(fleet::kStandbyPath)).has_value());
  EXPECT_EQ(hub.file("/root/told.2")->text, "standby\n");
  EXPECT_EQ(hub.file("/etc/ppp/radius/servers")->text, "127.0.0.1\t" + hubSecret + "\n");
  EXPECT_THAT(hub.file("/etc/postgresql/15/main/pg_hba.conf")->text, Not(HasSubstr("10.77.0.3")));
  auto dropped = take(hub, 2, member);
  ASSERT_EQ(dropped.exitStatus, 0) << dropped.out << dropped.err;
  EXPECT_THAT(member.file(kLink)->text, Not(HasSubstr("standby")));
  EXPECT_EQ(member.file("/etc/ppp/radius/servers")->text, "10.77.0.1\t" + lyon.secret + "\n");
}

// -promote: the standby is the hub (the store takes writes, the hub's keys, the members'
// list, the renewal), each member drops the old hub's key for the standby's, and the old hub,
// told by the standby's PostgreSQL that it was promoted, stops deciding logins and stays so
// until it joins as the new hub's standby.
TEST_F(FleetStandbyRun, ThePromotedStandbyIsTheHubAndTheOldHubDecidesNoLogin) {
  layStandby();
  const fleet::JoinFile lyon = addLyon();
  member.putFile("/root/lyon.join", hub.file(kJoinPath)->text, 0600);
  ASSERT_EQ(member.run({"-join", "/root/lyon.join"}, kInput).exitStatus, 0);
  ASSERT_EQ(hub.run({"-addserver", "backup", "-standby"}, "\n198.51.100.9\n").exitStatus, 0);
  ASSERT_EQ(take(hub, 0, member).exitStatus, 0);
  EXPECT_THAT(member.file("/root/.ssh/authorized_keys")->text,
              HasSubstr("restrict,from=\"10.77.0.1,10.77.0.3\",command="));
  const std::string file = hub.file("/root/vpn-fleet-backup.join")->text;
  standby.putFile("/root/backup.join", file, 0600);
  ASSERT_EQ(standby.run({"-join", "/root/backup.join"}, kInput).exitStatus, 0);
  const fleet::JoinFile backup = *fleet::parseJoinFile(file);
  const std::string backupKey = *host::wireguardPublicKey(backup.privateKey);
  // The store's role, as the copy of the hub's cluster brings it.
  ASSERT_TRUE(standbyStore.server()
                  .superuser("CREATE ROLE radius LOGIN PASSWORD '" + backup.standby->storePassword +
                             "'; CREATE DATABASE radius OWNER radius;")
                  .has_value());
  // The hub asks before its FreeRADIUS starts, and every half minute.
  EXPECT_THAT(hub.file("/etc/systemd/system/freeradius.service.d/vpn-installer-link.conf")->text,
              HasSubstr("ExecStartPre=+/var/lib/vpn-installer/vpn-installer -fence\n"));
  EXPECT_THAT(hub.file("/etc/systemd/system/vpn-installer-fence.timer")->text,
              HasSubstr("OnUnitActiveSec=30s\n"));
  EXPECT_THAT(standby.file("/etc/postgresql/15/main/pg_hba.conf")->text,
              HasSubstr("host postgres vpn_fence 10.77.0.1/32 scram-sha-256\n"));

  auto declined = standby.run({"-promote"}, "n\n");
  EXPECT_EQ(declined.exitStatus, 1);
  EXPECT_TRUE(standby.file(std::string(fleet::kJoinedPath)).has_value());
  auto promoted = standby.run({"-promote"}, "y\n");
  ASSERT_EQ(promoted.exitStatus, 0) << promoted.out << promoted.err;
  EXPECT_THAT(promoted.out, HasSubstr("本服务器 (10.77.0.3) 已是集群中心"));
  EXPECT_FALSE(standby.file(std::string(fleet::kJoinedPath)).has_value());
  EXPECT_THAT(standby.file(kMembers)->text, HasSubstr("\nlyon 10.77.0.2 "));
  EXPECT_THAT(standby.file(kMembers)->text, Not(HasSubstr("backup")));
  auto key = standby.file(std::string(fleet::kHubSshKeyPath));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->mode, 0600);
  EXPECT_EQ(host::pemBase64(key->text), host::pemBase64(hub.file(std::string(fleet::kHubSshKeyPath))->text));
  EXPECT_EQ(standby.file(std::string(kIkev2CaKeyPath))->mode, 0600);
  const std::string link = standby.file(kLink)->text;
  EXPECT_THAT(link, HasSubstr("Address = 10.77.0.3/24\nListenPort = 51820\n"));
  EXPECT_THAT(link, HasSubstr("# lyon\n"));
  EXPECT_THAT(link, HasSubstr("PublicKey = " + backup.hubPublicKey + "\nAllowedIPs = 10.77.0.1/32\n"));
  const std::string site = standby.file(kRadius + "/sites-enabled/vpn-installer")->text;
  EXPECT_THAT(site, HasSubstr("\tclient member-lyon {\n"));
  EXPECT_THAT(site, Not(HasSubstr("sql_write")));
  EXPECT_THAT(sandbox::joined(promoted.log),
              testing::Contains("systemctl enable --now vpn-installer-renew.timer"));
  // The new hub ends the sessions past a limit from now on.
  EXPECT_THAT(sandbox::joined(promoted.log),
              testing::Contains("systemctl enable --now vpn-installer-limits.timer"));
  EXPECT_THAT(sandbox::joined(promoted.log), testing::Contains(testing::EndsWith(" root@10.77.0.2 promoted")));
  // People commands run here now.
  auto carol = standby.run({"-adduser", "carol"});
  ASSERT_EQ(carol.exitStatus, 0) << carol.out << carol.err;
  EXPECT_THAT(standbyStore.rows(), HasSubstr("carol|"));

  // lyon's hub is the standby: its key alone, at the standby's address.
  const std::string before = member.file(kLink)->text;
  member.env("SSH_ORIGINAL_COMMAND=promoted");
  auto stranger = member.run({"-endsessions"}, "backup 10.77.0.3 198.51.100.9 " +
                                                   *host::wireguardPublicKey(lyon.privateKey) + "\n");
  EXPECT_EQ(stranger.exitStatus, 1);
  EXPECT_EQ(member.file(kLink)->text, before);
  auto moved = take(standby, 0, member);
  ASSERT_EQ(moved.exitStatus, 0) << moved.out << moved.err;
  const std::string memberLink = member.file(kLink)->text;
  EXPECT_THAT(memberLink, HasSubstr("# the hub\nPublicKey = " + backupKey +
                                    "\nEndpoint = 198.51.100.9:51820\nAllowedIPs = 10.77.0.3/32\n"));
  EXPECT_THAT(memberLink, Not(HasSubstr(backup.hubPublicKey)));
  EXPECT_EQ(member.file("/etc/ppp/radius/servers")->text, "10.77.0.3\t" + lyon.secret + "\n");
  EXPECT_THAT(member.file("/root/.ssh/authorized_keys")->text,
              HasSubstr("restrict,from=\"10.77.0.3\",command="));
  EXPECT_THAT(member.file("/etc/hosts")->text, HasSubstr("10.77.0.3\tvpn-fleet-hub\t"));

  // The old hub: its standby's PostgreSQL says it was promoted.
  hub.script("psql", "case \"$*\" in *vpn_fence*) echo f ;; *) exec /usr/bin/psql \"$@\" ;; esac");
  auto fenced = hub.run({"-fence"});
  EXPECT_EQ(fenced.exitStatus, 1);
  EXPECT_THAT(fenced.out + fenced.err, HasSubstr("备用中心 backup 已被提升为中心"));
  EXPECT_THAT(sandbox::joined(fenced.log), testing::Contains("systemctl disable freeradius"));
  EXPECT_THAT(sandbox::joined(fenced.log), testing::Contains("systemctl stop --no-block freeradius"));
  // Once told, it stays so, without asking.
  hub.script("psql", "exit 2");
  EXPECT_EQ(hub.run({"-fence"}).exitStatus, 1);
  auto refused = hub.run({"-adduser", "dave"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(refused.out + refused.err, HasSubstr("备用中心 backup 已被提升为中心"));

  // The old hub comes back as the new hub's standby: one join, its own store kept aside.
  auto again = standby.run({"-addserver", "paris", "-standby"}, "198.51.100.7\n");
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  const std::string parisFile = standby.file("/root/vpn-fleet-paris.join")->text;
  const fleet::JoinFile paris = *fleet::parseJoinFile(parisFile);
  EXPECT_EQ(paris.hubAddress, "10.77.0.3");
  EXPECT_EQ(paris.address, "10.77.0.4");
  EXPECT_THAT(paris.standby->membersText, HasSubstr("\nlyon 10.77.0.2 "));
  EXPECT_THAT(standby.file("/etc/postgresql/15/main/pg_hba.conf")->text,
              HasSubstr("host replication vpn_replica 10.77.0.4/32 scram-sha-256\n"));
  const std::string parisKey = *host::wireguardPublicKey(paris.privateKey);
  ASSERT_EQ(take(standby, 1, member).exitStatus, 0);
  EXPECT_THAT(member.file(kLink)->text, HasSubstr("PublicKey = " + parisKey + "\n"));
  EXPECT_EQ(member.file("/etc/ppp/radius/servers")->text,
            "10.77.0.3\t" + lyon.secret + "\n10.77.0.4\t" + lyon.secret + "\n");

  hub.putDir("/var/lib/postgresql/15/main", 0700);
  hub.putFile("/var/lib/postgresql/15/main/PG_VERSION", "15\n", 0600);
  hub.script("runuser",
             "if [ \"$4\" = pg_basebackup ]; then echo \"$6\" > /root/copied-from; "
             "mkdir -p \"${12}\"; touch \"${12}/standby.signal\"; "
             "else shift 3; exec \"$@\" -h 127.0.0.1 -U postgres; fi");
  hub.putFile("/root/paris.join", parisFile, 0600);
  auto rejoined = hub.run({"-join", "/root/paris.join"}, kInput);
  ASSERT_EQ(rejoined.exitStatus, 0) << rejoined.out << rejoined.err;
  EXPECT_FALSE(hub.file(std::string(fleet::kFencedPath)).has_value());
  EXPECT_FALSE(hub.file(kMembers).has_value());
  EXPECT_EQ(hub.file("/root/copied-from")->text, "10.77.0.3\n");
  EXPECT_EQ(hub.file("/var/lib/postgresql/15/main.before-standby/PG_VERSION")->text, "15\n");
  const auto ran = sandbox::joined(rejoined.log);
  EXPECT_THAT(ran, testing::Contains("systemctl disable --now vpn-installer-fence.timer"));
  EXPECT_THAT(ran, testing::Contains("systemctl disable --now vpn-installer-limits.timer"));
  // Its link's address changed: wg-quick's reload would keep the old one.
  EXPECT_THAT(ran, testing::Contains("systemctl restart wg-quick@wg-fleet"));
  EXPECT_THAT(ran, testing::Contains("systemctl enable freeradius"));
  EXPECT_THAT(ran, testing::Contains("systemctl restart freeradius"));
  EXPECT_THAT(hub.file("/etc/systemd/system/freeradius.service.d/vpn-installer-link.conf")->text,
              Not(HasSubstr("-fence")));
  const std::string oldHubLink = hub.file(kLink)->text;
  EXPECT_THAT(oldHubLink, HasSubstr("Address = 10.77.0.4/24\n"));
  EXPECT_THAT(oldHubLink, HasSubstr("PublicKey = " + backupKey + "\n"));
  EXPECT_EQ(hub.run({"-fence"}).exitStatus, 0);
  auto stillRefused = hub.run({"-adduser", "dave"});
  EXPECT_EQ(stillRefused.exitStatus, 1);
  EXPECT_THAT(stillRefused.out + stillRefused.err, Not(HasSubstr("已被提升为中心")));
}

}  // namespace
}  // namespace vpn
