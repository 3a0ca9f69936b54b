#include "app/flags.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using Outcome = FlagParse::Outcome;

const std::string kUsage =
    "Usage of prog:\n"
    "  -addserver NAME\n    \t在集群中心上添加成员服务器 NAME: 生成它的加入文件 (含密钥)，在新服务器上用 -join 使用\n"
    "  -adduser NAME\n    \t添加用户 NAME: L2TP/IPsec (也用于 IKEv2) 和 PPTP "
    "账号，密码各自随机生成\n"
    "  -allowance SIZE\n    \t与 -adduser 或 -limit 一起使用: 每月流量额度 SIZE (上传和下载合计，例如 "
    "50GB、500MB，1 GB = 1024 MB；none 取消额度)，用完后本月不能登录，在线会话断开 (需要集群中心)\n"
    "  -deluser NAME\n    \t删除用户 NAME 的全部账号，并断开其在线会话\n"
    "  -dns IP[,IP]\n    \t客户端使用的 DNS 服务器 (一个或两个 IPv4 地址，用逗号隔开)，L2TP、PPTP "
    "和 "
    "IKEv2 都使用；不指定时沿用已安装的设置，默认 8.8.8.8,114.114.114.114\n"
    "  -export FILE\n    \t导出本服务器的安装设置、全部账号和 IKEv2 证书到 FILE (0600，含有密钥)，"
    "在新服务器上用 -import 使用\n"
    "  -hub\n    \t安装并把本服务器设为集群的中心: 账号移入 FreeRADIUS "
    "账号库，集群中的每台服务器都由它验证登录\n"
    "  -ikev2\n    \t同时配置 IKEv2，供 Android、iOS、macOS、Windows 自带的 VPN 客户端使用\n"
    "  -import FILE\n    \t用 -export 导出的文件 FILE 安装本服务器 (不再询问): "
    "同样的设置和账号，每个人用原来的密码登录\n"
    "  -join FILE\n    \t安装并用集群中心生成的加入文件 FILE 把本服务器加入集群: 登录由中心验证，链路用 WireGuard\n"
    "  -limit NAME\n    \t在集群中心上修改用户 NAME 的限额 (与 -until 或 -allowance 一起使用)，立即生效\n"
    "  -name HOST\n    \t服务器的域名 HOST: IKEv2 证书、服务器身份 (leftid) "
    "和客户端配置文件使用这个名字，换服务器地址后设备不必重新导入 CA (需要 -ikev2)\n"
    "  -out\n    \t安装完成后自动配置分流规则\n"
    "  -passwd NAME\n    \t为用户 NAME 重新生成密码，并断开其在线会话\n"
    "  -promote\n    \t在备用中心上运行: 集群中心不能恢复时，把本服务器提升为集群中心\n"
    "  -removeserver NAME\n    \t在集群中心上移除成员服务器 NAME: 它的链路和登录请求不再被接受\n"
    "  -rm\n    \t卸载服务并清理规则\n"
    "  -standby\n    \t与 -addserver 一起使用: 新服务器是集群的备用中心\n"
    "  -store STORE\n    \t集群中心的账号库: postgresql (本机的 PostgreSQL，默认)、sqlite "
    "(只有中心的集群)，或自己的 PostgreSQL 的 libpq 连接串 (密码放在环境变量 PGPASSWORD 中)\n"
    "  -until DATE\n    \t与 -adduser 或 -limit 一起使用: 账号的结束时间 DATE (UTC: YYYY-MM-DD "
    "即到这一天结束，或 YYYY-MM-DDTHH:MM；none 取消)，之后不能登录，在线会话随即断开 (需要集群中心)\n"
    "  -users\n    \t列出全部账号和在线会话\n";

struct Case {
  std::vector<std::string> args;
  Outcome outcome;
  bool out, rm;
  std::string diagnostics;
  bool ikev2 = false;
};

TEST(Flags, TableOfCommandLines) {
  const Case cases[] = {
      {{}, Outcome::Run, false, false, ""},
      {{"-out"}, Outcome::Run, true, false, ""},
      {{"--out", "-rm"}, Outcome::Run, true, true, ""},
      {{"-out=false", "-rm=1"}, Outcome::Run, false, true, ""},
      {{"-out=T", "-rm=False"}, Outcome::Run, true, false, ""},
      {{"--rm=TRUE"}, Outcome::Run, false, true, ""},
      {{"word", "-rm"}, Outcome::Run, false, false, ""},
      {{"-", "-rm"}, Outcome::Run, false, false, ""},
      {{"--", "-rm"}, Outcome::Run, false, false, ""},
      {{"-out", "--", "-rm"}, Outcome::Run, true, false, ""},
      {{"-h"}, Outcome::Help, false, false, kUsage},
      {{"--help"}, Outcome::Help, false, false, kUsage},
      {{"-help=false"}, Outcome::Help, false, false, kUsage},
      {{"-x"}, Outcome::Malformed, false, false, "flag provided but not defined: -x\n" + kUsage},
      {{"--xyz=1"},
       Outcome::Malformed,
       false,
       false,
       "flag provided but not defined: -xyz\n" + kUsage},
      {{"-out=maybe"},
       Outcome::Malformed,
       false,
       false,
       "invalid boolean value \"maybe\" for -out: parse error\n" + kUsage},
      {{"-rm="},
       Outcome::Malformed,
       false,
       false,
       "invalid boolean value \"\" for -rm: parse error\n" + kUsage},
      {{"---out"}, Outcome::Malformed, false, false, "bad flag syntax: ---out\n" + kUsage},
      {{"-=x"}, Outcome::Malformed, false, false, "bad flag syntax: -=x\n" + kUsage},
      {{"-ikev2"}, Outcome::Run, false, false, "", true},
      {{"--ikev2", "-out"}, Outcome::Run, true, false, "", true},
      {{"-ikev2=true", "-rm"}, Outcome::Run, false, true, "", true},
      {{"-ikev2=0"}, Outcome::Run, false, false, "", false},
      {{"-ikev2=yes"},
       Outcome::Malformed,
       false,
       false,
       "invalid boolean value \"yes\" for -ikev2: parse error\n" + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagParse p = parseFlags("prog", c.args);
    EXPECT_EQ(p.outcome, c.outcome);
    EXPECT_EQ(p.flags.out, c.out);
    EXPECT_EQ(p.flags.rm, c.rm);
    EXPECT_EQ(p.flags.ikev2, c.ikev2);
    EXPECT_EQ(p.diagnostics, c.diagnostics);
  }
}

// The commands that manage people: a NAME after the flag or after "=", and each alone.
TEST(Flags, PeopleCommands) {
  using Name = std::optional<std::string>;
  const struct {
    std::vector<std::string> args;
    Outcome outcome;
    Name adduser, deluser, passwd;
    bool users;
    std::string diagnostics;
  } cases[] = {
      {{"-adduser", "bob"}, Outcome::Run, "bob", {}, {}, false, ""},
      {{"--adduser=bob"}, Outcome::Run, "bob", {}, {}, false, ""},
      {{"-adduser="}, Outcome::Run, "", {}, {}, false, ""},
      {{"-adduser", "-rm"}, Outcome::Run, "-rm", {}, {}, false, ""},  // Go takes the next word
      {{"-deluser", "a b"}, Outcome::Run, {}, "a b", {}, false, ""},
      {{"-passwd", "bob", "extra", "-rm"}, Outcome::Run, {}, {}, "bob", false, ""},
      {{"-users"}, Outcome::Run, {}, {}, {}, true, ""},
      {{"-users=false"}, Outcome::Run, {}, {}, {}, false, ""},
      {{"-adduser"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag needs an argument: -adduser\n" + kUsage},
      {{"-users", "--passwd"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag needs an argument: -passwd\n" + kUsage},
      {{"-adduser", "a", "-deluser", "b"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag -adduser cannot be used with -deluser\n" + kUsage},
      {{"-rm", "-users"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag -users cannot be used with -rm\n" + kUsage},
      {{"-ikev2", "-passwd=bob"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag -passwd cannot be used with -ikev2\n" + kUsage},
      {{"-name", "vpn.example.com", "-users"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag -name needs -ikev2\n" + kUsage},
      // The hub's commands for its servers go alone too; joining is an installation.
      {{"-addserver", "lyon", "-ikev2"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag -addserver cannot be used with -ikev2\n" + kUsage},
      {{"-removeserver", "lyon", "-adduser", "x"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag -adduser cannot be used with -removeserver\n" + kUsage},
      {{"-join", "f", "-hub"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag -join cannot be used with -hub\n" + kUsage},
      {{"-join", "f", "-ikev2", "-out"}, Outcome::Run, {}, {}, {}, false, ""},
      // An import takes the installation's choices from its file; an export goes alone.
      {{"-import", "f", "-ikev2"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag -import cannot be used with -ikev2\n" + kUsage},
      {{"-out", "-import", "f"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag -import cannot be used with -out\n" + kUsage},
      {{"-export", "f", "-users"},
       Outcome::Malformed,
       {},
       {},
       {},
       false,
       "flag -export cannot be used with -users\n" + kUsage},
      {{"-import", "f"}, Outcome::Run, {}, {}, {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagParse p = parseFlags("prog", c.args);
    EXPECT_EQ(p.outcome, c.outcome);
    EXPECT_EQ(p.diagnostics, c.diagnostics);
    if (c.outcome != Outcome::Run) continue;
    EXPECT_EQ(p.flags.adduser, c.adduser);
    EXPECT_EQ(p.flags.deluser, c.deluser);
    EXPECT_EQ(p.flags.passwd, c.passwd);
    EXPECT_EQ(p.flags.users, c.users);
  }
}

// The server's DNS name for IKEv2: a real name, and only with -ikev2.
TEST(Flags, ServerName) {
  const struct {
    std::vector<std::string> args;
    Outcome outcome;
    std::optional<std::string> name;
    std::string diagnostics;
  } cases[] = {
      {{"-ikev2", "-name", "vpn.example.com"}, Outcome::Run, "vpn.example.com", ""},
      {{"-name=VPN-1.example.org", "-ikev2", "-out"}, Outcome::Run, "VPN-1.example.org", ""},
      {{"-ikev2"}, Outcome::Run, std::nullopt, ""},
      {{"-name", "vpn.example.com"}, Outcome::Malformed, {}, "flag -name needs -ikev2\n" + kUsage},
      {{"-ikev2", "-name", "203.0.113.7"},
       Outcome::Malformed,
       {},
       "invalid value \"203.0.113.7\" for flag -name: not a DNS name\n" + kUsage},
      {{"-ikev2", "-name", "a b.example.com"},
       Outcome::Malformed,
       {},
       "invalid value \"a b.example.com\" for flag -name: not a DNS name\n" + kUsage},
      {{"-ikev2", "-name="},
       Outcome::Malformed,
       {},
       "invalid value \"\" for flag -name: not a DNS name\n" + kUsage},
      {{"-ikev2", "-name"}, Outcome::Malformed, {}, "flag needs an argument: -name\n" + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagParse p = parseFlags("prog", c.args);
    EXPECT_EQ(p.outcome, c.outcome);
    EXPECT_EQ(p.diagnostics, c.diagnostics);
    if (c.outcome == Outcome::Run) {
      EXPECT_EQ(p.flags.name, c.name);
    }
  }
}

// The DNS servers for the clients: one or two IPv4 addresses, nothing else.
TEST(Flags, DnsServers) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> servers;  // empty: malformed
  } cases[] = {
      {{"-dns", "1.1.1.1"}, {"1.1.1.1"}},
      {{"-dns=1.1.1.1,9.9.9.9", "-ikev2"}, {"1.1.1.1", "9.9.9.9"}},
      {{"-dns", "1.1.1.1,"}, {}},
      {{"-dns", ",1.1.1.1"}, {}},
      {{"-dns", "1.1.1.1,9.9.9.9,8.8.8.8"}, {}},
      {{"-dns", "1.1.1.256"}, {}},
      {{"-dns", "dns.example.com"}, {}},
      {{"-dns", "2001:db8::1"}, {}},
      {{"-dns", "1.1.1.1 9.9.9.9"}, {}},
      {{"-dns", "1.1.1.1\nms-dns 6.6.6.6"}, {}},
      {{"-dns="}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagParse p = parseFlags("prog", c.args);
    if (c.servers.empty()) {
      EXPECT_EQ(p.outcome, Outcome::Malformed);
      EXPECT_TRUE(p.diagnostics.starts_with("invalid value \""));
      EXPECT_NE(p.diagnostics.find("\" for flag -dns: not one or two IPv4 addresses\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(p.outcome, Outcome::Run);
      EXPECT_EQ(p.flags.dnsServers, c.servers);
    }
  }
  EXPECT_EQ(parseFlags("prog", {"-dns", "1.1.1.1", "-users"}).outcome, Outcome::Malformed);
}

// The hub's store: its own PostgreSQL, SQLite, or an operator's, reached under TLS with the
// certificate checked when it is not on this server, and never with the password in the
// process list.
TEST(Flags, Store) {
  const struct {
    std::string value;
    std::string refused;  // empty: taken
  } cases[] = {
      {"postgresql", ""},
      {"sqlite", ""},
      {"host=127.0.0.1 dbname=radius user=radius", ""},
      {"host=db.example.com dbname=radius user=radius sslmode=verify-full "
       "sslrootcert='/etc/ssl/certs/db ca.pem'", ""},
      {"host=db.example.com dbname=radius user=radius", "sslmode=verify-full"},
      {"host=db.example.com dbname=radius user=radius sslmode=require", "sslmode=verify-full"},
      {"host=127.0.0.1 dbname=radius user=radius password=secret", "PGPASSWORD"},
      {"host=127.0.0.1 dbname=radius user=radius passfile=/root/x", "不能含有 passfile"},
      {"host=127.0.0.1 dbname=radius user=radius service=x", "不能含有 service"},
      {"host=127.0.0.1 dbname=radius", "dbname 和 user"},
      {"dbname=radius user=radius", "没有 host"},
      {"mysql://db/radius", "key=value"},
      {"host='127.0.0.1 dbname=radius user=radius", "key=value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    FlagParse p = parseFlags("prog", {"-hub", "-store", c.value});
    if (c.refused.empty()) {
      EXPECT_EQ(p.outcome, Outcome::Run) << p.diagnostics;
      EXPECT_EQ(p.flags.store, c.value);
    } else {
      EXPECT_EQ(p.outcome, Outcome::Malformed);
      EXPECT_TRUE(p.diagnostics.starts_with("invalid value \"")) << p.diagnostics;
      EXPECT_NE(p.diagnostics.find(c.refused), std::string::npos) << p.diagnostics;
    }
  }
  EXPECT_EQ(parseFlags("prog", {"-join", "f", "-store", "sqlite"}).outcome, Outcome::Malformed);
  EXPECT_EQ(parseFlags("prog", {"-store", "sqlite", "-users"}).outcome, Outcome::Malformed);
}

// A person's limits: with -adduser or -limit, each value read (or refused) as the store keeps it.
TEST(Flags, Limits) {
  using End = std::optional<std::optional<std::int64_t>>;
  using Allowance = std::optional<std::optional<std::uint64_t>>;
  const std::optional<std::int64_t> none;
  const struct {
    std::vector<std::string> args;
    std::string refused;  // empty: taken
    End end;
    Allowance allowance;
  } cases[] = {
      // Through the 31st of March: the end is the 1st of April's midnight, UTC.
      {{"-adduser", "bob", "-until", "2027-03-31"}, "", End(1806537600), {}},
      {{"-adduser", "bob", "-until=2027-03-31T18:05"}, "", End(1806516300), {}},
      {{"-limit", "bob", "-allowance", "50GB"}, "", {}, Allowance(50ull << 30)},
      {{"-limit", "bob", "-allowance", "5mb", "-until", "none"}, "", End(none), Allowance(5ull << 20)},
      {{"-limit", "bob", "-allowance", "none"}, "", {}, Allowance(std::optional<std::uint64_t>())},
      {{"-limit", "bob", "-allowance", "1000000G"}, "", {}, Allowance(1000000ull << 30)},
      {{"-limit", "bob", "-allowance", "1000001G"}, "more than 1000000 GB", {}, {}},
      {{"-limit", "bob", "-allowance", "-5GB"}, "not a whole number", {}, {}},
      {{"-limit", "bob", "-allowance", "0GB"}, "an allowance of nothing", {}, {}},
      {{"-limit", "bob", "-allowance", "1.5GB"}, "not a whole number", {}, {}},
      {{"-limit", "bob", "-allowance", "50"}, "not a whole number", {}, {}},
      {{"-limit", "bob", "-allowance", "50TB"}, "not a whole number", {}, {}},
      {{"-limit", "bob", "-until", "2027-02-29"}, "no such day", {}, {}},
      {{"-limit", "bob", "-until", "2027-03-31T24:00"}, "no such day", {}, {}},
      {{"-limit", "bob", "-until", "31/03/2027"}, "not a date", {}, {}},
      {{"-limit", "bob", "-until", "2027-3-31"}, "not a date", {}, {}},
      {{"-limit", "bob", "-until", "2101-01-01"}, "later than 2100", {}, {}},
      {{"-limit", "bob"}, "flag -limit needs -until or -allowance", {}, {}},
      {{"-until", "2027-03-31"}, "flag -until needs -adduser or -limit", {}, {}},
      {{"-deluser", "bob", "-allowance", "5GB"}, "flag -allowance needs -adduser or -limit", {}, {}},
      {{"-limit", "bob", "-adduser", "carol", "-until", "2027-03-31"}, "cannot be used with", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagParse p = parseFlags("prog", c.args);
    if (!c.refused.empty()) {
      EXPECT_EQ(p.outcome, Outcome::Malformed);
      EXPECT_NE(p.diagnostics.find(c.refused), std::string::npos) << p.diagnostics;
      EXPECT_TRUE(p.diagnostics.ends_with(kUsage));
      continue;
    }
    ASSERT_EQ(p.outcome, Outcome::Run) << p.diagnostics;
    EXPECT_EQ(p.flags.limits.end, c.end);
    EXPECT_EQ(p.flags.limits.allowance, c.allowance);
  }
}

}  // namespace
}  // namespace app
