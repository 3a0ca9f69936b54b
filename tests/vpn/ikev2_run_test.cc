// -ikev2 as the operator meets it: the real program in the sandbox. Without a network the
// address lookup falls back to 127.0.0.1, which the certificates then name.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/x509.h"
#include "install_run.h"
#include "network/nftables.h"
#include "skip.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/ikev2/profiles.h"
#include "vpn/ikev2/texts.h"

namespace vpn {
namespace {

using namespace install_run;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTypedAnswers = "\n\nalice\nPw-l2tp-7Qz\nPsk-9xZ-kR2\n\n\nbob\nPw-pptp-3Kd\n";
const InstallAnswers kTyped{"127.0.0.1",   "10.10.10",   "1701", "alice", "Pw-l2tp-7Qz",
                            "Psk-9xZ-kR2", "192.168.30", "1723", "bob",   "Pw-pptp-3Kd"};
const std::string kRenewed =
    kNotice + " 已生成新的 CA 证书，每台设备都需要重新导入 /root/vpn-clients/ca.crt\n";
const std::string kLoopbackWarning = kNotice +
                                     " 警告: 未能获取服务器公网 IP，IKEv2 证书中的地址是 "
                                     "127.0.0.1，获取到公网 IP 后请重新运行本程序\n";

std::string ikev2Block(const InstallAnswers& a, const std::string& warnings) {
  return "\nIKEv2 服务器地址: " + a.serverIP +
         " (远程 ID 也填这个地址)\n"
         "IKEv2 账号: 与 L2TP 账号相同 (主账号和批量账号)\n"
         "IKEv2 CA 证书: /root/vpn-clients/ca.crt\n"
         "IKEv2 配置文件: /root/vpn-clients/ikev2.mobileconfig (iOS/macOS), "
         "/root/vpn-clients/ikev2.sswan (Android strongSwan), "
         "/root/vpn-clients/ikev2-windows.ps1 (Windows)\n" +
         warnings;
}

const std::vector<std::string> kIkev2Files = {
    "/etc/ipsec.d/certs/vpn-server.crt",    "/etc/ipsec.d/private/vpn-server.key",
    "/etc/ipsec.d/cacerts/vpn-ca.crt",      "/root/vpn-clients/ca.crt",
    "/root/vpn-clients/ikev2.mobileconfig", "/root/vpn-clients/ikev2.sswan",
    "/root/vpn-clients/ikev2-windows.ps1",
};

Ikev2Credentials credentialsIn(const sandbox::Sandbox& sb) {
  auto read = [&](const char* path) {
    auto f = sb.file(path);
    return f ? f->text : std::string();
  };
  return {read("/etc/ipsec.d/cacerts/vpn-ca.crt"), read("/etc/ipsec.d/certs/vpn-server.crt"),
          read("/etc/ipsec.d/private/vpn-server.key")};
}

void putCredentials(sandbox::Sandbox& sb, const Ikev2Credentials& c) {
  sb.putDir("/etc/ipsec.d/private", 0700);
  sb.putFile("/etc/ipsec.d/cacerts/vpn-ca.crt", c.caCertPem);
  sb.putFile("/etc/ipsec.d/certs/vpn-server.crt", c.serverCertPem);
  sb.putFile("/etc/ipsec.d/private/vpn-server.key", c.serverKeyPem, 0600);
}

std::map<std::string, std::string> textsOf(const sandbox::Sandbox& sb,
                                           const std::vector<std::string>& paths) {
  std::map<std::string, std::string> texts;
  for (const auto& path : paths) {
    auto f = sb.file(path);
    texts[path] = f ? f->text : "(missing)";
  }
  return texts;
}

class Ikev2Run : public testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = sandbox::unavailableReason()) VPN_SKIP(*reason);
  }
  sandbox::Sandbox sb;
};

TEST_F(Ikev2Run, FirstRunAddsTheConnectionCertificatesAndClientFiles) {
  auto r = sb.run({"-ikev2"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const auto offered = offeredDefaults(r.out);
  ASSERT_EQ(offered.size(), 5u) << r.out;
  const InstallAnswers a = defaultsFrom(offered);

  // Today's transcript, then the IKEv2 part; without an address the certificate names the
  // loopback fallback, and the operator is told to run again.
  EXPECT_THAT(linesOf(r.out), testing::ElementsAreArray(
                                  linesOf(defaultTranscript(a) + ikev2Block(a, kLoopbackWarning))));
  EXPECT_THAT(
      sandbox::joined(r.log),
      testing::Contains(kInstallLine + " libcharon-extauth-plugins libcharon-extra-plugins"));

  const BatchSecrets batch = writtenBatchSecrets(sb, a);
  expectFile(sb, "/etc/ipsec.conf",
             ipsecConf(a) + ikev2Conn(Ikev2Plan::on("10.10.20", a.serverIP), defaultDnsServers()),
             0644);
  expectFile(sb, "/etc/ipsec.secrets", freshIpsecSecrets(a, true, batch), 0600);
  expectFile(sb, "/etc/ppp/chap-secrets", freshChapSecrets(a, batch), 0600);
  expectFile(sb, "/etc/nftables.conf",
             network::nftablesRuleset("1701", "1723", "10.10.10", "192.168.30", "eth0",
                                      std::optional<std::string>("10.10.20")),
             0755);

  const Ikev2Credentials c = credentialsIn(sb);
  EXPECT_TRUE(keepIkev2Credentials(c, "127.0.0.1", std::time(nullptr)));
  EXPECT_EQ(sb.file("/etc/ipsec.d/private/vpn-server.key")->mode, 0600u);
  EXPECT_EQ(sb.file("/etc/ipsec.d/private")->mode, 0700u);
  EXPECT_EQ(sb.file("/root/vpn-clients")->mode, 0700u);
  const Ikev2ProfileValues values{"127.0.0.1", a.l2tpUser, c.caCertPem};
  expectFile(sb, "/root/vpn-clients/ca.crt", c.caCertPem, 0644);
  expectFile(sb, "/root/vpn-clients/ikev2.mobileconfig", appleMobileconfig(values), 0644);
  expectFile(sb, "/root/vpn-clients/ikev2.sswan", strongswanAppProfile(values), 0644);
  expectFile(sb, "/root/vpn-clients/ikev2-windows.ps1", windowsVpnScript(values), 0644);
  // The CA's key never reaches the disk: the only private key is the server's.
  for (const auto& [path, text] : textsOf(sb, kIkev2Files)) {
    EXPECT_EQ(text.find("PRIVATE KEY") != std::string::npos,
              path == "/etc/ipsec.d/private/vpn-server.key")
        << path;
  }
}

TEST_F(Ikev2Run, SecondRunWithTheSameAnswersChangesNoFile) {
  auto first = sb.run({"-ikev2"}, kTypedAnswers);
  ASSERT_EQ(first.exitStatus, 0) << first.out;
  std::vector<std::string> paths = kIkev2Files;
  for (const char* path :
       {"/etc/ipsec.conf", "/etc/ipsec.secrets", "/etc/ppp/chap-secrets", "/etc/nftables.conf"}) {
    paths.push_back(path);
  }
  const auto before = textsOf(sb, paths);
  auto second = sb.run({"-ikev2"}, kTypedAnswers);
  ASSERT_EQ(second.exitStatus, 0) << second.out;
  EXPECT_EQ(textsOf(sb, paths), before);
  EXPECT_THAT(second.out, Not(HasSubstr("已生成新的 CA 证书")));
  EXPECT_TRUE(second.out.ends_with(ikev2Block(kTyped, kLoopbackWarning))) << second.out;
}

// What an earlier run left is kept only while it names this address with time to spare.
TEST_F(Ikev2Run, CertificatesKeptOrRenewed) {
  const time_t now = std::time(nullptr);
  const time_t day = 24 * 60 * 60;
  const struct {
    std::string name;
    std::string address;
    time_t madeAt;
    bool kept;
  } cases[] = {
      {"same address, plenty of time", "127.0.0.1", now - day, true},
      {"another address", "203.0.113.7", now - day, false},
      {"29 days left", "127.0.0.1", now - (825 - 29) * day, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox fresh;
    auto made = makeIkev2Credentials(c.address, c.address, c.madeAt);
    ASSERT_FALSE(made.failed()) << made.error();
    putCredentials(fresh, *made);
    auto r = fresh.run({"-ikev2"}, kTypedAnswers);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    const Ikev2Credentials after = credentialsIn(fresh);
    EXPECT_TRUE(keepIkev2Credentials(after, "127.0.0.1", now));
    EXPECT_EQ(after.serverCertPem == made->serverCertPem, c.kept);
    EXPECT_EQ(after.caCertPem == made->caCertPem, c.kept);
    EXPECT_EQ(after.serverKeyPem == made->serverKeyPem, c.kept);
    EXPECT_EQ(fresh.file("/root/vpn-clients/ca.crt")->text, after.caCertPem);
    EXPECT_TRUE(r.out.ends_with(ikev2Block(kTyped, (c.kept ? "" : kRenewed) + kLoopbackWarning)))
        << r.out;
  }
}

// Devices trust the CA of the first run: whichever of the server's files went missing, a run
// that replaces the CA says that every device must import it again.
TEST_F(Ikev2Run, ANewCaIsAlwaysAnnounced) {
  for (const char* lost :
       {"/etc/ipsec.d/certs/vpn-server.crt", "/etc/ipsec.d/private/vpn-server.key",
        "/etc/ipsec.d/cacerts/vpn-ca.crt"}) {
    SCOPED_TRACE(lost);
    sandbox::Sandbox fresh;
    ASSERT_EQ(fresh.run({"-ikev2"}, kTypedAnswers).exitStatus, 0);
    const std::string ca = fresh.file("/root/vpn-clients/ca.crt")->text;
    std::filesystem::remove(fresh.hostPath(lost));
    auto r = fresh.run({"-ikev2"}, kTypedAnswers);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(fresh.file("/root/vpn-clients/ca.crt")->text, ca);
    EXPECT_TRUE(r.out.ends_with(ikev2Block(kTyped, kRenewed + kLoopbackWarning))) << r.out;
  }
}

// With -name the server is known by its DNS name: the IKEv2 connection's leftid, the
// certificate and every client file name it, the certificate holds the address beside it, and
// a certificate for a name outlives a change of address. The L2TP connection keeps the address.
TEST_F(Ikev2Run, ServerNameInPlaceOfTheAddress) {
  const std::string name = "vpn.example.com";
  auto r = sb.run({"-ikev2", "-name", name}, kTypedAnswers);
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  InstallAnswers shown = kTyped;
  shown.serverIP = name;
  EXPECT_TRUE(r.out.ends_with(ikev2Block(shown, ""))) << r.out;
  const std::string conf = sb.file("/etc/ipsec.conf")->text;
  EXPECT_EQ(conf,
            ipsecConf(kTyped) + ikev2Conn(planIkev2(true, kTyped, name), defaultDnsServers()));
  EXPECT_THAT(conf, HasSubstr("    leftid=127.0.0.1\n"));
  EXPECT_THAT(conf, HasSubstr("    leftid=vpn.example.com\n"));

  const Ikev2Credentials c = credentialsIn(sb);
  EXPECT_TRUE(keepIkev2Credentials(c, name, std::time(nullptr)));
  auto cert = host::parseCertificatePem(c.serverCertPem);
  ASSERT_FALSE(cert.failed());
  EXPECT_EQ(host::subjectCommonName(*cert).valueOr(""), name);
  const host::SubjectAltNames san = host::subjectAltNames(*cert);
  EXPECT_EQ(san.dnsNames, std::vector<std::string>{name});
  EXPECT_EQ(san.ipAddresses, std::vector<std::string>{"127.0.0.1"});
  const Ikev2ProfileValues values{name, "alice", c.caCertPem};
  expectFile(sb, "/root/vpn-clients/ikev2.mobileconfig", appleMobileconfig(values), 0644);
  expectFile(sb, "/root/vpn-clients/ikev2.sswan", strongswanAppProfile(values), 0644);
  expectFile(sb, "/root/vpn-clients/ikev2-windows.ps1", windowsVpnScript(values), 0644);

  // The next run, named the same, keeps everything; so does a person's folder.
  sb.script("ipsec", "exit 0");
  ASSERT_EQ(sb.run({"-adduser", "carol"}).exitStatus, 0);
  expectFile(sb, "/root/vpn-clients/carol/ikev2.sswan",
             strongswanAppProfile({name, "carol", c.caCertPem}), 0644);
  auto again = sb.run({"-ikev2", "-name", name}, kTypedAnswers);
  ASSERT_EQ(again.exitStatus, 0) << again.out;
  EXPECT_EQ(credentialsIn(sb).caCertPem, c.caCertPem);
  EXPECT_THAT(again.out, Not(HasSubstr("已生成新的 CA 证书")));
}

// The pool never takes a range the operator chose for L2TP or PPTP.
TEST_F(Ikev2Run, PoolStepsAsideForATypedRange) {
  auto r = sb.run({"-ikev2"}, "10.10.20\n\n\n\n\n10.10.21\n\n\n\n");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_THAT(sb.file("/etc/ipsec.conf")->text, HasSubstr("    rightsourceip=10.10.22.0/24\n"));
  EXPECT_EQ(sb.file("/etc/nftables.conf")->text,
            network::nftablesRuleset("1701", "1723", "10.10.20", "10.10.21", "eth0",
                                     std::optional<std::string>("10.10.22")));
}

// The operator's DNS servers reach every protocol's clients, and a run without -dns keeps them.
// A bad -dns is a usage error: nothing is run or written.
TEST_F(Ikev2Run, DnsServersForEveryProtocolAndKept) {
  const DnsServers mine = {"1.1.1.1", "9.9.9.9"};
  auto refused = sb.run({"-ikev2", "-dns", "1.1.1.1;reboot"}, kTypedAnswers);
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_TRUE(refused.log.empty());
  EXPECT_FALSE(sb.file("/etc/ppp/options.xl2tpd"));

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-ikev2", "-dns", "1.1.1.1,9.9.9.9"}, {"-ikev2"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto r = sb.run(args, kTypedAnswers);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    expectFile(sb, "/etc/ppp/options.xl2tpd", optionsXl2tpd(mine), 0644);
    expectFile(sb, "/etc/ppp/pptpd-options", pptpdOptions(mine), 0644);
    EXPECT_THAT(sb.file("/etc/ipsec.conf")->text, HasSubstr("    rightdns=1.1.1.1,9.9.9.9\n"));
  }
  auto one = sb.run({"-ikev2", "-dns", "10.0.0.53"}, kTypedAnswers);
  ASSERT_EQ(one.exitStatus, 0) << one.out;
  EXPECT_THAT(sb.file("/etc/ppp/options.xl2tpd")->text,
              HasSubstr("require-mschap-v2\nms-dns 10.0.0.53\nnoccp\n"));
  EXPECT_THAT(sb.file("/etc/ipsec.conf")->text, HasSubstr("    rightdns=10.0.0.53\n"));
}

// A user name that cannot be an IKEv2 identity gets no secret, and the operator is told.
TEST_F(Ikev2Run, UnusableUserNameIsSaid) {
  auto r = sb.run({"-ikev2"}, "\n\nann lee\npw\n\n\n\n\n\n");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_THAT(
      r.out,
      HasSubstr(kNotice + " 警告: L2TP 用户名含有 IKEv2 不能使用的字符 (只能用字母、数字和 . _ "
                          "@ + -)，IKEv2 没有可用账号\n"));
  EXPECT_THAT(sb.file("/etc/ipsec.secrets")->text, Not(HasSubstr(" : EAP ")));
}

}  // namespace
}  // namespace vpn
