// -hub as the operator meets it: the real program in the sandbox over Debian's FreeRADIUS files
// (copied from this machine) and the real SQLite, with recording stand-ins for apt, systemctl
// and chown. The accounts leave the files for the store, as NT hashes; FreeRADIUS answers on
// loopback before the VPN daemons start; a second run changes nothing.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/files.h"
#include "host/nt_hash.h"
#include "host/quoting.h"
#include "hub_sandbox.h"
#include "install_run.h"
#include "sandbox/sandbox.h"
#include "skip.h"
#include "vpn/fleet/hub_files.h"
#include "vpn/fleet/settings.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/ikev2/files.h"

namespace vpn {
namespace {

using namespace install_run;
using ::testing::HasSubstr;
using ::testing::Not;


class HubRun : public testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = sandbox::unavailableReason()) VPN_SKIP(*reason);
    if (auto reason = store_.lay(sb)) VPN_SKIP(*reason);
  }
  std::string store() { return store_.rows(); }
  sandbox::Sandbox sb;
  SandboxStore store_;
};

TEST_F(HubRun, AccountsMoveIntoTheStoreAndTheDaemonsAskIt) {
  auto r = sb.run({"-hub"}, kInput);
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  const std::vector<std::string> log = sandbox::joined(r.log);
  EXPECT_THAT(log, testing::Contains(HasSubstr("apt install -y -q curl xl2tpd")));
  EXPECT_THAT(log, testing::Contains(testing::EndsWith(
                       " ppp freeradius freeradius-postgresql freeradius-utils postgresql sqlite3 "
                       "wireguard-tools")));
  EXPECT_THAT(r.out, HasSubstr("已把 492 个账号移入账号库 PostgreSQL 127.0.0.1/radius"));
  // The batch accounts are hashes in the store, not lines of chap-secrets.
  EXPECT_THAT(r.out, HasSubstr("批量账号在账号库中，只保存了密码的 NT 哈希: 用 -users 查看它们"));
  EXPECT_THAT(r.out, Not(HasSubstr("详情请查看 /etc/ppp/chap-secrets")));

  // Every account is in the store, as the NT hash of its password, and in no file.
  const std::string rows = store();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 492) << rows;
  EXPECT_THAT(rows, HasSubstr("alice|NT-Password|0x" + host::ntHash("Pw-l2tp-7Qz") + "\n"));
  EXPECT_THAT(rows, HasSubstr("bob|Vpn-Installer-Pptp-NT-Password|0x" +
                              host::ntHash("Pw-pptp-3Kd") + "\n"));
  EXPECT_THAT(rows, Not(HasSubstr("Pw-l2tp-7Qz")));
  auto chap = sb.file("/etc/ppp/chap-secrets");
  ASSERT_TRUE(chap.has_value());
  EXPECT_THAT(chap->text, Not(HasSubstr("alice")));
  EXPECT_THAT(chap->text, Not(HasSubstr("bob")));
  auto secrets = sb.file("/etc/ipsec.secrets");
  ASSERT_TRUE(secrets.has_value());
  EXPECT_EQ(secrets->text, "%any %any : PSK \"Psk-9xZ-kR2\"\n");
  // The store's password: in the hub's setting and FreeRADIUS's password file, both closed to
  // others, not in the module (FreeRADIUS logs its connection string), on no command line.
  auto setting = sb.file(std::string(fleet::kStoreSettingPath));
  ASSERT_TRUE(setting.has_value());
  EXPECT_EQ(setting->mode, 0600);
  std::smatch pw;
  ASSERT_TRUE(std::regex_search(setting->text, pw, std::regex("\npassword ([A-Za-z0-9]{32})\n")))
      << setting->text;
  EXPECT_THAT(setting->text, HasSubstr("\nconninfo host='127.0.0.1' port='5432' dbname='radius' "
                                       "user='radius'\n"));
  auto module = sb.file(kRadius + "/mods-enabled/sql");
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ(module->mode, 0640);
  EXPECT_THAT(module->text, HasSubstr("\tdriver = \"rlm_sql_postgresql\"\n"));
  EXPECT_THAT(module->text, HasSubstr("user='radius' passfile='/etc/freeradius/3.0/vpn-installer.pgpass'\""));
  EXPECT_THAT(module->text, Not(HasSubstr(pw[1].str())));
  auto pgpass = sb.file(std::string(fleet::kRadiusPgpassPath));
  ASSERT_TRUE(pgpass.has_value());
  EXPECT_EQ(pgpass->mode, 0600);
  EXPECT_EQ(pgpass->text, "*:*:*:*:" + pw[1].str() + "\n");
  for (const auto& inv : r.log) {
    for (const auto& arg : inv.argv) EXPECT_THAT(arg, Not(HasSubstr(pw[1].str())));
  }
  EXPECT_FALSE(sb.file(std::string(fleet::kStorePath)).has_value());
  // Accounting goes to FreeRADIUS's own queue first.
  auto queue = sb.file(std::string(fleet::kAccountingQueueDir));
  ASSERT_TRUE(queue.has_value());
  EXPECT_TRUE(queue->isDir);
  EXPECT_EQ(queue->mode, 0700);
  EXPECT_THAT(log, testing::Contains("chown freerad:freerad /var/lib/freeradius " +
                                     std::string(fleet::kAccountingQueueDir)));
  EXPECT_THAT(sb.file(kRadius + "/mods-enabled/vpn_installer_queue")->text,
              HasSubstr("filename = \"" + std::string(fleet::kAccountingQueue) + "\""));

  // FreeRADIUS: our site and EAP module in place of Debian's links, the mended queries.
  for (std::string_view link : fleet::kRadiusLinksReplaced) {
    EXPECT_FALSE(std::filesystem::is_symlink(sb.hostPath(kRadius + "/" + std::string(link))))
        << link;
  }
  EXPECT_FALSE(sb.file(kRadius + "/sites-enabled/default").has_value());
  auto eap = sb.file(kRadius + "/mods-enabled/eap");
  ASSERT_TRUE(eap.has_value());
  EXPECT_THAT(eap->text, HasSubstr("default_eap_type = mschapv2"));
  EXPECT_EQ(sb.file(kRadius + "/mods-available/eap")->text, "eap {\n}\n");
  auto site = sb.file(kRadius + "/sites-enabled/vpn-installer");
  ASSERT_TRUE(site.has_value());
  EXPECT_EQ(site->mode, 0640);
  // The hub's daemons ask over loopback with the one secret the site knows.
  auto servers = sb.file("/etc/ppp/radius/servers");
  ASSERT_TRUE(servers.has_value());
  EXPECT_EQ(servers->mode, 0600);
  ASSERT_THAT(servers->text, testing::MatchesRegex("127\\.0\\.0\\.1\t[A-Za-z0-9]{32}\n"));
  const std::string secret = servers->text.substr(10, 32);
  EXPECT_THAT(site->text, HasSubstr("secret = \"" + secret + "\""));
  EXPECT_THAT(sb.file("/etc/ppp/options.xl2tpd")->text,
              testing::EndsWith("plugin radius.so\nradius-config-file "
                                "/etc/ppp/radius/radiusclient-l2tp.conf\n"));
  EXPECT_THAT(sb.file("/etc/ppp/pptpd-options")->text,
              testing::EndsWith("radius-config-file /etc/ppp/radius/radiusclient-pptp.conf\n"));
  // Each daemon names itself in its own file: the plugin then never looks up this server's
  // host name, which need not resolve.
  for (const char* nas : {"l2tp", "pptp"}) {
    const std::string conf = std::string("/etc/ppp/radius/radiusclient-") + nas + ".conf";
    ASSERT_TRUE(sb.file(conf).has_value()) << conf;
    EXPECT_THAT(sb.file(conf)->text, HasSubstr(std::string("\nnas_identifier ") + nas + "\n"));
  }

  // FreeRADIUS restarted over its new files before the VPN daemons.
  auto at = [&](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  EXPECT_LT(at("systemctl restart freeradius"), at("systemctl restart xl2tpd"));
  EXPECT_LT(static_cast<size_t>(at("systemctl restart xl2tpd")), log.size());
  EXPECT_THAT(log, testing::Contains(HasSubstr("chown freerad:freerad " + kRadius +
                                               "/sites-enabled/vpn-installer")));

  // A second run, a plain installation now, keeps the hub as it is.
  const std::string site1 = site->text;
  auto again = sb.run({}, kInput);
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_TRUE(store() == rows) << "the store changed";
  EXPECT_EQ(sb.file(kRadius + "/sites-enabled/vpn-installer")->text, site1);
  EXPECT_EQ(sb.file("/etc/ppp/radius/servers")->text, servers->text);
  EXPECT_THAT(again.out, Not(HasSubstr("密码改为本次输入的密码")));
  EXPECT_THAT(sandbox::joined(again.log),
              testing::Contains(testing::EndsWith(" postgresql sqlite3 wireguard-tools")));
  EXPECT_EQ(sb.file(std::string(fleet::kStoreSettingPath))->text, setting->text);

  // The main password typed differently: the store takes it and the operator hears of it.
  auto changed = sb.run({}, "\n\nalice\nNew-l2tp-8Wq\nPsk-9xZ-kR2\n\n\nbob\nPw-pptp-3Kd\n");
  ASSERT_EQ(changed.exitStatus, 0) << changed.out << changed.err;
  EXPECT_THAT(changed.out,
              HasSubstr("L2TP 主账号 alice 的密码改为本次输入的密码: 账号库中原来的密码"));
  EXPECT_THAT(store(), HasSubstr("alice|NT-Password|0x" + host::ntHash("New-l2tp-8Wq") + "\n"));
}

// A single server drops its CA's key; the hub needs one to sign its members' certificates, so
// becoming the hub makes a CA whose key it keeps (devices import it once), and from then on its
// own certificate is renewed by that same CA.
TEST_F(HubRun, TheHubKeepsTheKeyOfTheCaDevicesTrust) {
  const std::string ca = "/etc/ipsec.d/cacerts/vpn-ca.crt";
  const std::string key(kIkev2CaKeyPath);
  ASSERT_EQ(sb.run({"-ikev2"}, kInput).exitStatus, 0);
  const std::string singleCa = sb.file(ca)->text;
  EXPECT_FALSE(sb.file(key).has_value());

  auto hub = sb.run({"-ikev2", "-hub"}, kInput);
  ASSERT_EQ(hub.exitStatus, 0) << hub.out << hub.err;
  EXPECT_THAT(hub.out, HasSubstr("已生成新的 CA 证书，每台设备都需要重新导入"));
  const std::string hubCa = sb.file(ca)->text;
  EXPECT_NE(hubCa, singleCa);
  auto kept = sb.file(key);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->mode, 0600);
  EXPECT_TRUE(authorityUsable({hubCa, kept->text}));
  EXPECT_EQ(sb.file("/root/vpn-clients/ca.crt")->text, hubCa);

  // The same answers: nothing new.
  const std::string cert = sb.file("/etc/ipsec.d/certs/vpn-server.crt")->text;
  auto again = sb.run({"-ikev2"}, kInput);
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_EQ(sb.file("/etc/ipsec.d/certs/vpn-server.crt")->text, cert);
  EXPECT_THAT(again.out, Not(HasSubstr("新的 CA")));
  EXPECT_THAT(again.out, Not(HasSubstr("重新签发")));

  // A new name: a new server certificate from the same CA, which devices already trust.
  auto renamed = sb.run({"-ikev2", "-name", "vpn.example.com"}, kInput);
  ASSERT_EQ(renamed.exitStatus, 0) << renamed.out << renamed.err;
  EXPECT_THAT(renamed.out, HasSubstr("已用原来的 CA 重新签发服务器证书: 设备不必重新导入 CA"));
  EXPECT_EQ(sb.file(ca)->text, hubCa);
  EXPECT_NE(sb.file("/etc/ipsec.d/certs/vpn-server.crt")->text, cert);
  EXPECT_EQ(sb.file(key)->text, kept->text);

  // A key that is not the CA's is no key to sign with: a new CA, announced.
  sb.putFile(key, sb.file("/etc/ipsec.d/private/vpn-server.key")->text, 0600);
  auto lost = sb.run({"-ikev2", "-name", "vpn.example.com"}, kInput);
  ASSERT_EQ(lost.exitStatus, 0) << lost.out << lost.err;
  EXPECT_THAT(lost.out, HasSubstr("已生成新的 CA 证书"));
  EXPECT_TRUE(authorityUsable({sb.file(ca)->text, sb.file(key)->text}));
}

// A store that cannot be written: the accounts stay where they were, and the run fails naming
// the store, since the daemons now ask it.
TEST_F(HubRun, AStoreThatCannotBeWrittenFailsTheRun) {
  // The superuser makes the role; the role itself may write nothing.
  sb.script("psql", "[[ \"$*\" == *\"user='radius'\"* ]] && "
                    "{ echo 'ERROR:  permission denied for table radcheck' >&2; exit 1; }; "
                    "exec /usr/bin/psql \"$@\"");
  auto r = sb.run({"-hub"}, kInput);
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("账号仍留在文件中"));
  EXPECT_THAT(r.out, HasSubstr("permission denied for table radcheck"));
  // Nothing of the hub is laid over a store that is not ready.
  EXPECT_THAT(r.out, HasSubstr("配置未完成，以下文件未能写入: [" + std::string(fleet::kStoreSettingPath)));
  EXPECT_FALSE(sb.file(kRadius + "/sites-enabled/vpn-installer").has_value());
  EXPECT_THAT(sb.file("/etc/ppp/chap-secrets")->text, HasSubstr("alice11"));
}

// Every login of the fleet needs FreeRADIUS: one that does not start fails the run.
TEST_F(HubRun, AFreeRadiusThatDoesNotStartFailsTheRun) {
  sb.script("systemctl", "[ \"$1 $2\" = 'restart freeradius' ] && exit 1; exit 0");
  auto r = sb.run({"-hub"}, kInput);
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("FreeRADIUS 没有启动 (journalctl -u freeradius)"));
  EXPECT_THAT(r.out, testing::EndsWith(incomplete(kRadius + "/sites-enabled/vpn-installer")));
}

// The password a block printed for `label` ("L2TP/IPsec", "PPTP").
std::string printedPassword(const std::string& out, const std::string& label,
                            const std::string& name) {
  const std::string head = label + " 账号: " + name + " / 密码: ";
  const size_t at = out.find(head);
  if (at == std::string::npos) return "";
  const size_t begin = at + head.size();
  return out.substr(begin, out.find('\n', begin) - begin);
}

// On the hub the people commands act on the store: hashes of the passwords they print, one
// person per identity, a removal that stays removed when the installation runs again.
TEST_F(HubRun, PeopleCommandsActOnTheStore) {
  ASSERT_EQ(sb.run({"-hub"}, kInput).exitStatus, 0);

  auto added = sb.run({"-adduser", "carol"});
  ASSERT_EQ(added.exitStatus, 0) << added.out << added.err;
  const std::string l2tp = printedPassword(added.out, "L2TP/IPsec", "carol");
  const std::string pptp = printedPassword(added.out, "PPTP", "carol");
  ASSERT_THAT(l2tp, testing::MatchesRegex("[A-Za-z0-9]{10}")) << added.out;
  ASSERT_THAT(pptp, testing::MatchesRegex("[A-Za-z0-9]{10}")) << added.out;
  EXPECT_NE(l2tp, pptp);
  EXPECT_THAT(added.out, Not(HasSubstr("地址")));
  std::string rows = store();
  EXPECT_THAT(rows, HasSubstr("carol|NT-Password|0x" + host::ntHash(l2tp) + "\n"));
  EXPECT_THAT(rows, HasSubstr("carol|Vpn-Installer-Pptp-NT-Password|0x" + host::ntHash(pptp)));
  EXPECT_THAT(sb.file("/etc/ppp/chap-secrets")->text, Not(HasSubstr("carol")));

  auto same = sb.run({"-adduser", "@Carol"});
  EXPECT_EQ(same.exitStatus, 1);
  EXPECT_THAT(same.err + same.out, HasSubstr("用户名不能以 @ 开头"));
  auto upper = sb.run({"-adduser", "CAROL"});
  EXPECT_EQ(upper.exitStatus, 1);
  EXPECT_THAT(upper.err + upper.out, HasSubstr("用户 CAROL 与已有用户 carol 是同一个人"));

  auto rekeyed = sb.run({"-passwd", "carol"});
  ASSERT_EQ(rekeyed.exitStatus, 0) << rekeyed.out << rekeyed.err;
  const std::string l2tp2 = printedPassword(rekeyed.out, "L2TP/IPsec", "carol");
  EXPECT_NE(l2tp2, l2tp);
  rows = store();
  EXPECT_THAT(rows, HasSubstr("carol|NT-Password|0x" + host::ntHash(l2tp2) + "\n"));
  EXPECT_THAT(rows, Not(HasSubstr(host::ntHash(l2tp))));

  // A session no report has kept alive for three intervals is not listed, and the listing
  // leaves its row open: it is live again at its next report.
  auto sql = [&](const std::string& q) { return store_.sql(q); };
  sql("INSERT INTO radacct (acctsessionid, acctuniqueid, username, nasipaddress, nasportid, "
      "acctstarttime, acctupdatetime) VALUES ('s1', 'u1', 'erin', '127.0.0.1', 'l2tp', "
      "now() - interval '1 hour', now() - interval '200 seconds'), ('s2', 'u2', "
      "'frank', '127.0.0.1', 'pptp', now() - interval '1 hour', now());");
  const std::string before = sql("SELECT * FROM radacct;");
  auto listed = sb.run({"-users"});
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_EQ(sql("SELECT * FROM radacct;"), before);
  EXPECT_THAT(listed.out, HasSubstr("集群中的在线会话 (1 个):\n"));
  EXPECT_THAT(listed.out, testing::ContainsRegex("\n中心 +frank +PPTP "));
  EXPECT_THAT(listed.out, Not(testing::ContainsRegex("中心 +erin")));
  EXPECT_THAT(listed.out, HasSubstr("账号库中的账号 (493 个):\n"));
  EXPECT_THAT(listed.out, testing::ContainsRegex("\ncarol +L2TP PPTP\n"));
  EXPECT_THAT(listed.out, testing::ContainsRegex("\nalice12 +L2TP\n"));

  for (const char* name : {"carol", "alice12"}) {
    auto removed = sb.run({"-deluser", name});
    EXPECT_EQ(removed.exitStatus, 0) << removed.out << removed.err;
    EXPECT_THAT(removed.out, HasSubstr(std::string("已删除用户 ") + name + ": L2TP/IPsec"));
  }
  auto again = sb.run({"-deluser", "carol"});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_THAT(again.err + again.out, HasSubstr("用户 carol 不存在"));
  rows = store();
  EXPECT_THAT(rows, HasSubstr("carol|Auth-Type|Reject\n"));
  EXPECT_THAT(rows, Not(HasSubstr("carol|NT-Password")));

  // The installation again: alice12 stays removed, as on a server of its own.
  ASSERT_EQ(sb.run({}, kInput).exitStatus, 0);
  rows = store();
  EXPECT_THAT(rows, HasSubstr("alice12|Auth-Type|Reject\n"));
  EXPECT_THAT(rows, Not(HasSubstr("alice12|NT-Password")));
  EXPECT_THAT(rows, HasSubstr("alice13|NT-Password"));
}

// A person's limits are the store's: set with -adduser, changed with -limit, shown by -users
// with what is left; bad input changes nothing, and a server without a store keeps none.
TEST_F(HubRun, LimitsAreKeptInTheStoreAndShownWithWhatIsLeft) {
  ASSERT_EQ(sb.run({"-hub"}, kInput).exitStatus, 0);
  auto added = sb.run({"-adduser", "dave", "-until", "2099-12-31", "-allowance", "5MB"});
  ASSERT_EQ(added.exitStatus, 0) << added.out << added.err;
  EXPECT_THAT(added.out,
              HasSubstr("dave 的限额: 到期 2100-01-01 00:00 UTC；每月 5.0 MiB，本月剩余 5.0 MiB\n"));
  auto limits = [&] {
    return store_.sql("SELECT username, attribute, value FROM radcheck WHERE attribute IN "
                      "('Expiration', 'Vpn-Installer-Monthly-Octets') ORDER BY username, attribute;");
  };
  EXPECT_EQ(limits(), "dave|Expiration|4102444800\ndave|Vpn-Installer-Monthly-Octets|5242880\n");

  const struct {
    std::vector<std::string> args;
    std::string said;
  } refused[] = {
      {{"-limit", "dave", "-until", "2020-01-01"}, "结束时间 2020-01-02 00:00 UTC 已经过去，没有改变"},
      {{"-limit", "nobody", "-allowance", "5GB"}, "用户 nobody 不存在"},
      {{"-adduser", "erin", "-until", "2020-01-01T10:00"}, "已经过去"},
      {{"-limit", "dave", "-allowance", "-5GB"}, "invalid value \"-5GB\" for flag -allowance"},
  };
  for (const auto& r : refused) {
    auto run = sb.run(r.args);
    EXPECT_NE(run.exitStatus, 0) << r.args[0];
    EXPECT_THAT(run.err + run.out, HasSubstr(r.said));
  }
  EXPECT_EQ(limits(), "dave|Expiration|4102444800\ndave|Vpn-Installer-Monthly-Octets|5242880\n");
  EXPECT_THAT(store(), Not(HasSubstr("erin")));

  // 6 MiB this month: -users says why dave cannot log in.
  store_.sql("INSERT INTO radacct (acctsessionid, acctuniqueid, username, nasipaddress, nasportid, "
             "acctstarttime, acctupdatetime, acctstoptime, acctinputoctets, acctoutputoctets) "
             "VALUES ('s1', 'u1', 'dave', '127.0.0.1', 'pptp', now(), now(), now(), 1048576, "
             "5242880);");
  auto listed = sb.run({"-users"});
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_THAT(listed.out, testing::ContainsRegex(
                              "\ndave +L2TP PPTP +到期 2100-01-01 00:00 UTC；每月 5.0 MiB，本月已用完，"
                              "不能登录\n"));
  EXPECT_THAT(listed.out, testing::ContainsRegex("\nalice12 +L2TP\n"));

  auto lifted = sb.run({"-limit", "dave", "-until", "none", "-allowance", "1GB"});
  ASSERT_EQ(lifted.exitStatus, 0) << lifted.out << lifted.err;
  EXPECT_THAT(lifted.out, HasSubstr("已修改用户 dave 的限额，立即生效"));
  EXPECT_EQ(limits(), "dave|Vpn-Installer-Monthly-Octets|1073741824\n");
  EXPECT_THAT(sb.run({"-users"}).out,
              testing::ContainsRegex("\ndave +L2TP PPTP +每月 1.0 GiB，本月剩余 1018.0 MiB\n"));
  // A new password keeps the limits; removal takes them.
  ASSERT_EQ(sb.run({"-passwd", "dave"}).exitStatus, 0);
  EXPECT_EQ(limits(), "dave|Vpn-Installer-Monthly-Octets|1073741824\n");
  ASSERT_EQ(sb.run({"-deluser", "dave"}).exitStatus, 0);
  EXPECT_EQ(limits(), "");
}

// A hub made when the store was a SQLite file (no setting then) moves into PostgreSQL at its
// next run: every person, PPTP hash, removal and accounting record, the text a daemon reported
// byte for byte; the file is put aside, and the people commands act on PostgreSQL from then on.
TEST_F(HubRun, AHubMadeWithSqliteMovesIntoPostgresqlWithEveryRow) {
  sb.putDir(std::string(fleet::kFleetDir), 0700);
  sb.putFile(std::string(fleet::kStoreSettingPath), "engine sqlite\n", 0600);
  ASSERT_EQ(sb.run({"-hub"}, kInput).exitStatus, 0);
  ASSERT_EQ(sb.run({"-adduser", "carol"}).exitStatus, 0);
  ASSERT_EQ(sb.run({"-deluser", "alice12"}).exitStatus, 0);
  auto sqlite = [&](const std::string& q) {
    return sb.exec({"sqlite3", "-bail", std::string(fleet::kStorePath), q}).out;
  };
  const std::string odd = "198.51.100.7'; DROP TABLE radacct; --\\x";
  sqlite("INSERT INTO radacct (acctsessionid, acctuniqueid, username, nasipaddress, nasportid, "
         "acctstarttime, acctupdatetime, acctstoptime, acctinputoctets, acctoutputoctets, "
         "callingstationid, framedipaddress) VALUES ('s1', 'u1', 'carol', '10.77.0.2', 'l2tp', "
         "1767225600, 1767225660, 1767229200, 5000000000, 7, " + host::sqlString(odd) +
         ", '10.10.10.11'), "
         "('s2', 'u2', 'bob', '127.0.0.1', 'pptp', 1767225601, NULL, NULL, NULL, NULL, '', '');");
  const std::string people = sqlite("SELECT username, attribute, value FROM radcheck ORDER BY id;");
  ASSERT_THAT(people, HasSubstr("alice12|Auth-Type|Reject\n"));
  ASSERT_THAT(people, HasSubstr("carol|Vpn-Installer-Pptp-NT-Password|0x"));
  const std::string accounting =
      "s1|carol|10.77.0.2|l2tp|1767225600|1767225660|1767229200|5000000000|7|" + odd +
      "|10.10.10.11\ns2|bob|127.0.0.1|pptp|1767225601||||||\n";

  // The program that made it kept no setting.
  ASSERT_TRUE(host::removeFile(sb.hostPath(std::string(fleet::kStoreSettingPath))).succeeded());
  auto moved = sb.run({}, kInput);
  ASSERT_EQ(moved.exitStatus, 0) << moved.out << moved.err;
  EXPECT_THAT(moved.out, HasSubstr("已把账号库从 /var/lib/freeradius/vpn-installer.sqlite 移到 PostgreSQL 127.0.0.1/radius: 494 行账号，2 行记账; "
                                   "原来的文件留在 " + std::string(fleet::kMovedStorePath)));
  EXPECT_THAT(sandbox::joined(moved.log), testing::Contains("systemctl stop freeradius"));
  EXPECT_EQ(store(), people);
  EXPECT_EQ(store_.sql("SELECT acctsessionid, username, host(nasipaddress), nasportid, "
                       "extract(epoch from acctstarttime)::bigint, "
                       "extract(epoch from acctupdatetime)::bigint, "
                       "extract(epoch from acctstoptime)::bigint, acctinputoctets, "
                       "acctoutputoctets, callingstationid, host(framedipaddress) FROM radacct "
                       "ORDER BY radacctid;"),
            accounting);
  EXPECT_FALSE(sb.file(std::string(fleet::kStorePath)).has_value());
  EXPECT_TRUE(sb.file(std::string(fleet::kMovedStorePath)).has_value());
  EXPECT_THAT(sb.file(std::string(fleet::kStoreSettingPath))->text, HasSubstr("engine postgresql\n"));
  EXPECT_THAT(sb.file(kRadius + "/mods-enabled/sql")->text, HasSubstr("rlm_sql_postgresql"));

  // From now on the store is PostgreSQL's, and nothing moves twice.
  auto added = sb.run({"-adduser", "dave"});
  ASSERT_EQ(added.exitStatus, 0) << added.out << added.err;
  EXPECT_THAT(store(), HasSubstr("dave|NT-Password|0x"));
  auto listed = sb.run({"-users"});
  EXPECT_THAT(listed.out, HasSubstr("账号库中的账号 (493 个):\n"));
  EXPECT_THAT(listed.out, testing::ContainsRegex("\ncarol +[0-9.]+ MiB +0.0 MiB\n|\ncarol +L2TP PPTP\n"));
  auto again = sb.run({}, kInput);
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_THAT(again.out, Not(HasSubstr("已把账号库从")));
  EXPECT_THAT(store(), HasSubstr("dave|NT-Password|0x"));
}

// An operator who runs a PostgreSQL already points the hub at it: the program makes nothing
// there but FreeRADIUS's tables, the hub's rows move into it, its password never shows on a
// command line; and no move ever writes over a store that has rows.
TEST_F(HubRun, TheHubMovesIntoAnOperatorsPostgresqlAndNeverOverRows) {
  ASSERT_TRUE(store_.server()
                  .superuser("CREATE ROLE ops LOGIN PASSWORD 'Ops:7pw'; "
                             "CREATE DATABASE opsdb OWNER ops;")
                  .has_value());
  ASSERT_EQ(sb.run({"-hub"}, kInput).exitStatus, 0);
  ASSERT_EQ(sb.run({"-adduser", "carol"}).exitStatus, 0);
  const std::string rows = store();
  const std::string conninfo = "host=127.0.0.1 port=5432 dbname=opsdb user=ops";

  // Without its password: the hub stays on the store it has.
  const std::string before = sb.file(std::string(fleet::kStoreSettingPath))->text;
  auto refused = sb.run({"-store", conninfo}, kInput);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(refused.out, HasSubstr("fe_sendauth: no password supplied"));
  EXPECT_EQ(sb.file(std::string(fleet::kStoreSettingPath))->text, before);

  sb.env("PGPASSWORD=Ops:7pw");
  auto moved = sb.run({"-store", conninfo}, kInput);
  ASSERT_EQ(moved.exitStatus, 0) << moved.out << moved.err;
  EXPECT_THAT(moved.out, HasSubstr("已把账号库从 PostgreSQL 127.0.0.1/radius 移到 PostgreSQL "
                                   "127.0.0.1/opsdb: 494 行账号，0 行记账; 原来的账号库没有改变"));
  EXPECT_EQ(*store_.server().superuser(
                "SELECT username, attribute, value FROM radcheck ORDER BY id;", "opsdb"),
            rows);
  for (const auto& inv : moved.log) {
    for (const auto& arg : inv.argv) EXPECT_THAT(arg, Not(HasSubstr("Ops:7pw")));
  }
  EXPECT_THAT(sandbox::joined(moved.log), Not(testing::Contains(HasSubstr("runuser"))));
  const std::string setting = sb.file(std::string(fleet::kStoreSettingPath))->text;
  EXPECT_THAT(setting, HasSubstr("external yes\nconninfo host='127.0.0.1' port='5432' "
                                 "dbname='opsdb' user='ops'\npassword Ops:7pw\n"));
  EXPECT_EQ(sb.file(std::string(fleet::kRadiusPgpassPath))->text, "*:*:*:*:Ops\\:7pw\n");
  EXPECT_THAT(sb.file(kRadius + "/mods-enabled/sql")->text, HasSubstr("dbname='opsdb'"));
  auto added = sb.run({"-adduser", "dave"});
  ASSERT_EQ(added.exitStatus, 0) << added.out << added.err;
  EXPECT_THAT(*store_.server().superuser("SELECT count(*) FROM radcheck WHERE username = 'dave';",
                                         "opsdb"),
              "2\n");

  // Back to its own PostgreSQL, which still holds the rows of before: nothing moves or changes.
  auto back = sb.run({"-store", "postgresql"}, kInput);
  EXPECT_EQ(back.exitStatus, 1) << back.out << back.err;
  EXPECT_THAT(back.out, HasSubstr("那里已有 494 行账号和 0 行记账，不会覆盖"));
  // FreeRADIUS, stopped for the move, serves again on the store it had.
  const auto backLog = sandbox::joined(back.log);
  const auto stopped = std::find(backLog.begin(), backLog.end(), "systemctl stop freeradius");
  EXPECT_NE(std::find(stopped, backLog.end(), "systemctl start freeradius"), backLog.end());
  EXPECT_EQ(sb.file(std::string(fleet::kStoreSettingPath))->text, setting);
  EXPECT_EQ(store(), rows);
}

}  // namespace
}  // namespace vpn

