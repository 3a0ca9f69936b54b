// Moving to a new server as the operator does it: the real program in two sandboxes, -export on
// an installed server with people, a removed batch account and a line of the operator's own,
// -import on a fresh one with no dialogue; and the files -import refuses, with nothing changed.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/files.h"
#include "host/process.h"
#include "host/sha256.h"
#include "host/temp_file.h"
#include "host/text.h"
#include "forged_export.h"
#include "sandbox/sandbox.h"
#include "skip.h"
#include "vpn/move/move_file.h"

namespace vpn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every answer other than the defaults: the ranges, the ports, the names, the PSK.
const std::string kAnswers =
    "10.20.30\n1702\nalice\nPw-l2tp-7Qz\nPsk-9xZ-kR2\n192.168.40\n1724\nbob\nPw-pptp-3Kd\n";
const std::string kExport = "/root/move.tar";
// What the old server's files hold and the new server's must hold again.
const std::vector<std::string> kMoved = {
    "/etc/ppp/chap-secrets", "/etc/ipsec.secrets", "/etc/ipsec.d/certs/vpn-server.crt",
    "/etc/ipsec.d/private/vpn-server.key", "/etc/ipsec.d/cacerts/vpn-ca.crt"};

class MoveRun : public testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = sandbox::unavailableReason()) VPN_SKIP(*reason);
  }
  // The old server installed with `flags`, with carol added, batch account alice57 removed and
  // a line of the operator's own; then exported. The export file's bytes.
  std::string exported(const std::vector<std::string>& flags) {
    auto installed = old.run(flags, kAnswers);
    EXPECT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
    EXPECT_EQ(old.run({"-adduser", "carol"}).exitStatus, 0);
    EXPECT_EQ(old.run({"-deluser", "alice57"}).exitStatus, 0);
    old.putFile("/etc/ppp/chap-secrets",
                old.file("/etc/ppp/chap-secrets")->text + "# the router upstairs\nfriend pptpd "
                                                          "Fr1end-pw *\n",
                0600);
    // The diversion lives in the running packet filter only: iptables shows it.
    old.script("iptables",
               "[ \"$3\" = -S ] && printf -- '-N SINGBOX\\n-A SINGBOX -d 10.0.0.0/8 -j RETURN\\n"
               "-A SINGBOX -s 10.20.30.0/24 -p tcp -j TPROXY --on-port 7777 --on-ip 0.0.0.0 "
               "--tproxy-mark 0x1/0x1\\n'; exit 0");
    auto r = old.run({"-export", kExport});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("这个文件含有全部账号的密码"));
    auto file = old.file(kExport);
    EXPECT_TRUE(file.has_value());
    if (!file) return "";
    EXPECT_EQ(file->mode, 0600);
    return file->text;
  }
  sandbox::Sandbox old;
  sandbox::Sandbox fresh;
};

// The names in the archive, as tar lists them.
std::vector<std::string> listed(const std::string& archive) {
  auto dir = host::TempDir::create("/tmp/move-test-XXXXXX");
  EXPECT_FALSE(dir.failed());
  const std::string file = dir->path() + "/x.tar";
  EXPECT_FALSE(host::writeFile(file, archive, 0600).failed());
  host::ProcessResult r =
      host::runProcess({"tar", {"--list", "--file", file}, host::Output::Capture, {}, {}});
  std::vector<std::string> names;
  for (std::string_view line : host::lines(r.captured)) names.emplace_back(line);
  return names;
}

TEST_F(MoveRun, EveryAccountAndTheNamedCertificateMoveByteForByte) {
  const std::string archive = exported({"-ikev2", "-name", "vpn.example.com", "-dns", "1.1.1.1"});
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(listed(archive),
            (std::vector<std::string>{"vpn-installer-export", "etc/ipsec.d/cacerts/vpn-ca.crt",
                                      "etc/ipsec.d/certs/vpn-server.crt",
                                      "etc/ipsec.d/private/vpn-server.key", "etc/ipsec.secrets",
                                      "etc/ppp/chap-secrets"}));

  fresh.putFile(kExport, archive, 0600);
  auto r = fresh.run({"-import", kExport}, "");
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("请输入")));  // no dialogue
  EXPECT_THAT(r.out, HasSubstr("按导出文件安装"));
  for (const std::string& path : kMoved) {
    auto before = old.file(path);
    auto after = fresh.file(path);
    ASSERT_TRUE(before && after) << path;
    EXPECT_TRUE(before->text == after->text) << path;
    EXPECT_EQ(after->mode, before->mode) << path;
  }
  EXPECT_THAT(fresh.file("/etc/ppp/chap-secrets")->text, HasSubstr("friend pptpd Fr1end-pw *\n"));
  EXPECT_THAT(fresh.file("/etc/ppp/chap-secrets")->text, Not(HasSubstr("alice57")));
  // The answers and the choices of the flags.
  EXPECT_THAT(fresh.file("/etc/xl2tpd/xl2tpd.conf")->text, HasSubstr("port = 1702\n"));
  EXPECT_THAT(fresh.file("/etc/xl2tpd/xl2tpd.conf")->text, HasSubstr("local ip = 10.20.30.1\n"));
  EXPECT_THAT(fresh.file("/etc/nftables.conf")->text,
              HasSubstr("udp dport {500,4500,1702,1724} accept\n"));
  EXPECT_THAT(fresh.file("/etc/ipsec.conf")->text, HasSubstr("leftid=vpn.example.com\n"));
  EXPECT_THAT(fresh.file("/etc/ppp/options.xl2tpd")->text, HasSubstr("ms-dns 1.1.1.1\n"));
  EXPECT_EQ(fresh.file("/etc/ppp/options.xl2tpd")->text, old.file("/etc/ppp/options.xl2tpd")->text);
  // carol's folder, as it was: the kept CA, for the same name.
  for (const char* f : {"ca.crt", "ikev2.sswan", "ikev2.mobileconfig", "ikev2-windows.ps1"}) {
    const std::string path = std::string("/root/vpn-clients/carol/") + f;
    ASSERT_TRUE(fresh.file(path).has_value()) << path;
    EXPECT_TRUE(fresh.file(path)->text == old.file(path)->text) << path;
  }
  EXPECT_EQ(fresh.file("/root/vpn-clients/carol")->mode, 0700);
  EXPECT_THAT(r.out, Not(HasSubstr("新的 CA")));
  // -out's port, as the old server's rules had it.
  EXPECT_THAT(sandbox::joined(r.log),
              testing::Contains(HasSubstr("iptables -t mangle -A SINGBOX -s 10.20.30.0/24 -p tcp "
                                          "-j TPROXY --on-port 7777")));

  // The same file again changes nothing and loses nobody.
  auto again = fresh.run({"-import", kExport}, "");
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_TRUE(fresh.file("/etc/ppp/chap-secrets")->text == old.file("/etc/ppp/chap-secrets")->text);
}

// Every file that ever holds the export's secrets, the archive tar writes among them, is the
// owner's alone from the moment it holds them.
TEST_F(MoveRun, TheExportNeverLetsOthersReadASecret) {
  ASSERT_EQ(old.run({"-ikev2"}, kAnswers).exitStatus, 0);
  old.realProc(true);                      // the watch reads the program's open files in /proc
  old.env("ASAN_OPTIONS=detect_leaks=0");  // LeakSanitizer refuses to run under a tracer
  old.wrapper(EXPOSURE_WATCH_PATH, {"--secret", "Pw-l2tp-7Qz", "--secret", "Psk-9xZ-kR2",
                                    "--secret", "Pw-pptp-3Kd", "--dir", "/root", "--"});
  auto r = old.run({"-export", kExport});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_THAT(r.err, testing::MatchesRegex("exposure-watch: [0-9]+ stops, 0 exposures\n"));
  EXPECT_EQ(old.file(kExport)->mode, 0600);
}

// -export FILE in a sticky directory that others write: what another user put at that name
// beforehand, a file of theirs or a link into their home, neither owns nor receives the export.
TEST_F(MoveRun, TheExportIsRootsWhateverStoodAtItsName) {
  ASSERT_EQ(old.run({}, kAnswers).exitStatus, 0);
  old.putDir("/tmp", 01777);
  old.putFile("/tmp/move.tar", "theirs\n", 0666);
  old.putFile("/home/user/stolen", "", 0666);
  old.putSymlink("/tmp/link.tar", "/home/user/stolen");
  for (const char* path : {"/tmp/move.tar", "/home/user", "/home/user/stolen", "/tmp/link.tar"}) {
    ASSERT_EQ(::lchown(old.hostPath(path).c_str(), 1000, 1000), 0) << path;
  }
  for (const std::string path : {"/tmp/move.tar", "/tmp/link.tar"}) {
    auto r = old.run({"-export", path});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(old.hostPath(path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    EXPECT_EQ(st.st_gid, 0u) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    EXPECT_EQ(listed(old.file(path)->text).front(), "vpn-installer-export") << path;
  }
  EXPECT_EQ(old.file("/home/user/stolen")->text, "");
  // A directory at that name is no file to replace.
  old.putDir("/tmp/dir.tar", 0755);
  auto onDir = old.run({"-export", "/tmp/dir.tar"});
  EXPECT_EQ(onDir.exitStatus, 1);
  EXPECT_THAT(onDir.err + onDir.out,
              HasSubstr("无法写入 /tmp/dir.tar: rename /tmp/dir.tar: Is a directory"));
}

// A certificate for the old server's address cannot follow it; the import says so before the
// installation begins.
TEST_F(MoveRun, ACertificateForTheOldAddressIsAnnounced) {
  const std::string archive = exported({"-ikev2"});
  ASSERT_FALSE(archive.empty());
  fresh.putFile(kExport, archive, 0600);
  auto r = fresh.run({"-import", kExport}, "");
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("警告: 导出的 IKEv2 证书写的是旧服务器的地址 127.0.0.1"));
  EXPECT_TRUE(fresh.file("/etc/ipsec.secrets")->text == old.file("/etc/ipsec.secrets")->text);
}

// What -import refuses: a clear error, and no change at all, not even a package.
TEST_F(MoveRun, ABadFileOrAServerWithPeopleChangesNothing) {
  const std::string good = exported({});
  ASSERT_FALSE(good.empty());
  // Unpacked, edited and packed again by the real tar.
  auto repacked = [&](const std::string& sedScript) {
    auto dir = host::TempDir::create("/tmp/move-test-XXXXXX");
    const std::string d = dir->path();
    EXPECT_FALSE(host::writeFile(d + "/in.tar", good, 0600).failed());
    host::ProcessResult r = host::runProcess(
        {"bash",
         {"-c", "cd " + d + " && mkdir x && tar -xf in.tar -C x && sed -i -e '" + sedScript +
                    "' x/vpn-installer-export x/etc/ppp/chap-secrets && tar -cf out.tar -C x "
                    "vpn-installer-export etc/ipsec.secrets etc/ppp/chap-secrets"},
         host::Output::Capture, {}, {}});
    EXPECT_TRUE(r.succeeded()) << r.captured;
    return host::readFile(d + "/out.tar").valueOr("");
  };
  const std::string chapName(move::kChapSecretsName), secretsName(move::kIpsecSecretsName);
  auto withLine = [&](const std::string& name, const std::string& line) {
    return forgedExport(good, [&](ExportFiles& f) { f[name] += line; });
  };
  std::string flipped = good;
  const size_t pw = flipped.find("Pw-l2tp-7Qz");
  ASSERT_NE(pw, std::string::npos);
  flipped[pw] = 'Q';
  const std::string version = std::string(move::kMagic) + " " + std::to_string(move::kVersion);
  struct Case {
    std::string name;
    std::string text;
    std::string said;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 3), "不是完整的 tar 文件"},
      {"corrupted", flipped, "etc/ppp/chap-secrets 已损坏 (SHA-256 不符)"},
      {"foreign", "[Interface]\nPrivateKey = x\n", "不是完整的 tar 文件"},
      {"newer", repacked("s/^" + version + "$/" + std::string(move::kMagic) + " " +
                         std::to_string(move::kVersion + 1) + "/"),
       "格式版本 " + std::to_string(move::kVersion + 1) + " 比本程序"},
      {"edited after the export", repacked("s/Pw-pptp-3Kd/changed/"), "已损坏 (SHA-256 不符)"},
      // Remade whole, its hashes too: lines that pppd or charon would take as commands or
      // paths are not carried.
      {"pppd options in chap-secrets",
       withLine(chapName, "evil l2tpd Ev1l-pw 10.20.30.77 -- ip-up-script /root/x\n"),
       "chap-secrets 第 498 行: 带有 pppd 选项"},
      {"a secret read from a file", withLine(chapName, "evil pptpd @/etc/shadow *\n"),
       "密码以 @ 开头"},
      {"another server's line", withLine(chapName, "evil * Ev1l-pw *\n"),
       "不是 l2tpd 或 pptpd 的账号"},
      {"an include in ipsec.secrets", withLine(secretsName, "include /etc/shadow\n"),
       "ipsec.secrets 第 2 行: 不是 PSK、EAP 账号或服务器私钥的一行"},
      {"a key of any path", withLine(secretsName, ": RSA /root/.ssh/id_rsa\n"),
       "ipsec.secrets 第 2 行"},
  };
  for (const Case& c : cases) {
    fresh.putFile("/root/x.tar", c.text, 0600);
    auto r = fresh.run({"-import", "/root/x.tar"}, "");
    EXPECT_EQ(r.exitStatus, 1) << c.name;
    EXPECT_THAT(r.err + r.out, HasSubstr(c.said)) << c.name << ": " << r.out;
    EXPECT_THAT(r.err + r.out, HasSubstr("本服务器没有任何改变")) << c.name;
    EXPECT_TRUE(r.log.empty()) << c.name << ": " << testing::PrintToString(sandbox::joined(r.log));
    EXPECT_FALSE(fresh.file("/etc/ppp/chap-secrets").has_value()) << c.name;
  }

  // A server that has people of its own keeps them.
  ASSERT_EQ(fresh.run({}, "\n\ndave\n\n\n\n\nerin\n\n").exitStatus, 0);
  const std::string chap = fresh.file("/etc/ppp/chap-secrets")->text;
  fresh.putFile(kExport, good, 0600);
  auto over = fresh.run({"-import", kExport}, "");
  EXPECT_EQ(over.exitStatus, 1);
  EXPECT_THAT(over.err + over.out, HasSubstr("个账号，导入会替换它们"));
  EXPECT_TRUE(over.log.empty()) << testing::PrintToString(sandbox::joined(over.log));
  EXPECT_EQ(fresh.file("/etc/ppp/chap-secrets")->text, chap);
}

}  // namespace
}  // namespace vpn
