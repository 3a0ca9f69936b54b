// The installation as the operator meets it: the real program in the sandbox, with recording
// stand-ins for apt, systemctl and the rest, and no network to find the public address.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install_run.h"
#include "network/nftables.h"
#include "sandbox/sandbox.h"
#include "skip.h"
#include "vpn/daemon_texts.h"
#include "vpn/random_string.h"

namespace vpn {
namespace {

using namespace install_run;

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Below the size of chap-secrets and above every other file the installation writes.
constexpr size_t kSizeLimit = 8192;

// The daemon files of a run over secrets files that already held lines of someone else's:
// those stay as they were, the installation's accounts follow them and its key comes first.
std::vector<ExpectedFile> daemonFilesOver(const sandbox::Sandbox& sb, const InstallAnswers& a,
                                          const std::string& chapBefore,
                                          const std::string& secretsBefore) {
  // The starting point is what a fresh installation would hold, with the batch secrets read back
  // from the file just written. Only the two secrets files are then rebuilt, because a fresh text
  // does not contain the lines that were there before.
  auto files = daemonFiles(sb, a);
  for (auto& f : files) {
    if (f.path == "/etc/ppp/chap-secrets") {
      // The offset just past the second line feed. A fresh chap-secrets opens with two comment
      // lines, and a file that already existed does not get them, so the expected text is the old
      // content followed directly by the accounts.
      const size_t header = f.text.find('\n', f.text.find('\n') + 1) + 1;
      f.text = chapBefore + f.text.substr(header);
    } else if (f.path == "/etc/ipsec.secrets") {
      // The fresh text is cut after its key line, and the old content goes into the cut. The extra
      // 1 skips the line feed that ends the key line, which has already been added by hand.
      f.text = pskSecretsLine(a.l2tpPSK) + "\n" + secretsBefore +
               f.text.substr(pskSecretsLine(a.l2tpPSK).size() + 1);
    }
  }
  return files;
}

// GoogleTest builds a new fixture object for each test, so no test sees files or settings another
// one left in its sandbox. Tests that run the program twice do so within one body to keep the same
// root.
class InstallRun : public testing::Test {
 protected:
  // Members are constructed before SetUp runs, so the sandbox object exists even where sandboxes
  // are unavailable. Skipping here keeps the test bodies from starting a program that could not
  // run.
  void SetUp() override {
    if (auto reason = sandbox::unavailableReason()) VPN_SKIP(*reason);
  }
  sandbox::Sandbox sb;
};

// The program runs under a watch that stops it at every system call and looks at /etc,
// /etc/ppp and every file the program holds open for the typed secrets. A file of old
// notes holding the key shows the watch sees what it should.
TEST_F(InstallRun, SecretsNeverReadableByOthers) {
  const InstallAnswers a{"127.0.0.1",   "10.10.10",   "1701", "alice", "Pw-l2tp-7Qz",
                         "Psk-9xZ-kR2", "192.168.30", "1723", "bob",   "Pw-pptp-3Kd"};
  // Nine answers, one per line. The two leading empty lines accept the default L2TP range and
  // port. Of the three line feeds after the key, the first ends the key itself and the other two
  // accept the PPTP range and port. A new question in the program shifts everything behind it.
  const std::string input = "\n\n" + a.l2tpUser + "\n" + a.l2tpPassword + "\n" + a.l2tpPSK +
                            "\n\n\n" + a.pptpUser + "\n" + a.pptpPassword + "\n";
  // Both files start out readable by others and owned by foreign ids, so the run has to tighten
  // the mode while it keeps the owner. Giving a file to other ids needs privilege, hence the
  // assertion on chown.
  for (const char* path : {"/etc/ipsec.secrets", "/etc/ppp/chap-secrets"}) {
    sb.putFile(path, "old\n", 0644);
    ASSERT_EQ(::chown(sb.hostPath(path).c_str(), 1234, 5678), 0);
  }
  sb.putFile("/etc/ppp/notes", "the key is " + a.l2tpPSK + "\n", 0644);
  sb.realProc(true);                      // the watch reads the program's open files in /proc
  sb.env("ASAN_OPTIONS=detect_leaks=0");  // LeakSanitizer refuses to run under a tracer
  sb.wrapper(EXPOSURE_WATCH_PATH, {"--secret", a.l2tpPassword, "--secret", a.l2tpPSK, "--secret",
                                   a.pptpPassword, "--dir", "/etc", "--dir", "/etc/ppp", "--"});

  auto r = sb.run({}, input);
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(closingBlock(a)));
  // MatchesRegex has to match the whole of standard error, so a second exposed file or a stray
  // message fails the test. The number of stops varies from run to run and is left open.
  EXPECT_THAT(r.err, testing::MatchesRegex("exposure-watch: [0-9]+ stops, 1 exposures\n"
                                           "exposure-watch: exposed: /etc/ppp/notes mode 0644\n"));
  for (const auto& f : daemonFilesOver(sb, a, "old\n", "old\n")) {
    expectFile(sb, f.path, f.text, f.mode);
  }
  for (const char* path : {"/etc/ipsec.secrets", "/etc/ppp/chap-secrets"}) {
    // A replacement file would normally belong to whoever runs the program, so finding 1234 and
    // 5678 here means the ownership was carried over to the rewritten file.
    struct stat st {};
    ASSERT_EQ(::stat(sb.hostPath(path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 1234u) << path;
    EXPECT_EQ(st.st_gid, 5678u) << path;
  }
}

// Operators hand out batch accounts one by one: a second run with the same answers must not
// change a single secret, nor any other file.
TEST_F(InstallRun, SecondRunWithSameAnswersChangesNoFile) {
  const std::string input = "\n\nalice\nPw-l2tp-7Qz\nPsk-9xZ-kR2\n\n\nbob\nPw-pptp-3Kd\n";
  auto first = sb.run({}, input);
  ASSERT_EQ(first.exitStatus, 0) << first.out;
  const InstallAnswers a{"127.0.0.1",   "10.10.10",   "1701", "alice", "Pw-l2tp-7Qz",
                         "Psk-9xZ-kR2", "192.168.30", "1723", "bob",   "Pw-pptp-3Kd"};
  // This has to be built before the second run. It takes the batch secrets from the file on disk,
  // so building it afterwards would accept whatever secrets the second run had put there.
  const auto files = daemonFiles(sb, a);
  auto second = sb.run({}, input);
  ASSERT_EQ(second.exitStatus, 0) << second.out;
  for (const auto& f : files) expectFile(sb, f.path, f.text, f.mode);
}

// What an operator may have left in the file: comments, junk, an open quote, an account of
// another server, and two batch accounts of an earlier run with the same main name, the others
// removed: one with a secret of its own and one with the secret that earlier versions derived
// from the main password. Every line stays where it was; only the derived secret is replaced,
// and the removed batch accounts are not made again.
TEST_F(InstallRun, ExistingAccountsReadDefensively) {
  // The alice12 line belongs to pptpd, so it must not pass for an L2TP account of alice. The
  // secret of alice11 contains a space and is quoted, which checks that quoted words are read as
  // one and written back unchanged.
  const std::string kept =
      "# old file\n"
      "garbage\n"
      "\"open quote    l2tpd    x\n"
      "alice12    pptpd    not-for-l2tp    *\n"
      "alice11    l2tpd    \"kept secret\"    10.10.10.11\n";
  // The secret of alice13 is the main password Pw-l2tp-7Qz followed by 13, the number in the
  // account's name. That form marks it for replacement, while its name, address and place in the
  // file stay.
  sb.putFile("/etc/ppp/chap-secrets", kept + "alice13    l2tpd    Pw-l2tp-7Qz13    10.10.10.13\n",
             0600);
  auto r = sb.run({}, "\n\nalice\nPw-l2tp-7Qz\nPsk-9xZ-kR2\n\n\nbob\nPw-pptp-3Kd\n");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  // The new secret of alice13 is random, so it is read from the result and put into the expected
  // text. Its length is checked on its own, since the comparison below would accept any value.
  const auto entries = chapSecretsEntries(sb.file("/etc/ppp/chap-secrets")->text);
  const std::string alice13 = entries.at({"alice13", "l2tpd"});
  EXPECT_EQ(alice13.size(), kAccountSecretLength);
  // The missing main accounts follow the old lines. Alice already has batch accounts here, so none
  // are added for her, while bob has none and gets the full set.
  std::string expected = kept + "alice13    l2tpd    " + alice13 + "    10.10.10.13\n" +
                         "alice    l2tpd    Pw-l2tp-7Qz    10.10.10.10\n" +
                         "bob    pptpd    Pw-pptp-3Kd    192.168.30.10\n";
  for (int i = kFirstBatchHost; i <= kLastBatchHost; ++i) {
    const std::string n = std::to_string(i);
    expected += "bob" + n + "    pptpd    " + entries.at({"bob" + n, "pptpd"}) + "    192.168.30." +
                n + "\n";
  }
  expectFile(sb, "/etc/ppp/chap-secrets", expected, 0600);
  // The sum is 250: alice herself, then alice11, alice13 and the pptpd line of alice12, then bob,
  // then bob's batch from 11 to 255, which is 255 - 11 + 1 = 245. The junk line and the open quote
  // must not count as accounts.
  EXPECT_EQ(entries.size(), 1u + 3u + 1u + 245u);
}

// A server an earlier version installed, re-run with the same name and a new password: no
// batch secret that the old main password gives away may stay, though none equals the new one
// followed by its number.
TEST_F(InstallRun, SecretsDerivedFromTheOldMainPasswordAreReplaced) {
  // Only the two main passwords differ from what is typed below. Names and ranges are the same, so
  // the old batch accounts are still the installation's own and keep their names and addresses.
  InstallAnswers old{"127.0.0.1",   "10.10.10",   "1701", "alice", "oldpw",
                     "Psk-9xZ-kR2", "192.168.30", "1723", "bob",   "oldpp"};
  BatchSecrets derived;
  for (int i = kFirstBatchHost; i <= kLastBatchHost; ++i) {
    derived.l2tp.push_back("oldpw" + std::to_string(i));
    derived.pptp.push_back("oldpp" + std::to_string(i));
  }
  sb.putFile("/etc/ppp/chap-secrets", freshChapSecrets(old, derived), 0600);
  auto r = sb.run({}, "\n\nalice\nPw-l2tp-7Qz\nPsk-9xZ-kR2\n\n\nbob\nPw-pptp-3Kd\n");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  const InstallAnswers a{"127.0.0.1",   "10.10.10",   "1701", "alice", "Pw-l2tp-7Qz",
                         "Psk-9xZ-kR2", "192.168.30", "1723", "bob",   "Pw-pptp-3Kd"};
  const std::string chap = sb.file("/etc/ppp/chap-secrets")->text;
  // The four letters are common to oldpw and oldpp, so one search covers both old main passwords
  // and the secrets built from them, such as oldpw11.
  EXPECT_EQ(chap.find("oldp"), std::string::npos);
  // Comparing with a fresh file also proves that the accounts kept their order and that none was
  // lost or doubled. Reading the batch secrets back checks their length, alphabet and uniqueness
  // on the way.
  expectFile(sb, "/etc/ppp/chap-secrets", freshChapSecrets(a, writtenBatchSecrets(sb, a)), 0600);
}

TEST_F(InstallRun, DefaultAnswers) {
  // With no input the prompts meet the end of standard input at once, and each takes its default.
  auto r = sb.run({});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  const auto offered = offeredDefaults(r.out);
  ASSERT_EQ(offered.size(), 5u) << r.out;
  // Lengths in the order of the questions: L2TP name, password and key, then PPTP name and
  // password.
  const size_t lengths[] = {5, 7, 20, 5, 7};
  for (size_t i = 0; i < offered.size(); ++i) {
    EXPECT_EQ(offered[i].find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
              std::string::npos)
        << offered[i];
    EXPECT_EQ(offered[i].size(), lengths[i]) << offered[i];
  }
  // The random defaults can only be learned from the prompts. Once they are put into the answers,
  // the whole transcript and the files can be predicted exactly.
  const InstallAnswers a = defaultsFrom(offered);
  EXPECT_THAT(linesOf(r.out), ElementsAreArray(linesOf(defaultTranscript(a))));

  expectDaemonFiles(sb, a);
  for (const char* dir : {"/etc/xl2tpd", "/etc/ppp"}) {
    auto d = sb.file(dir);
    ASSERT_TRUE(d && d->isDir) << dir;
    EXPECT_EQ(d->mode, 0755u) << dir;
  }
  const auto chap = linesOf(sb.file("/etc/ppp/chap-secrets")->text);
  // Two comment lines, two main accounts and 2 * 245 batch accounts make 494 lines.
  ASSERT_EQ(chap.size(), 494u);
  const BatchSecrets batch = writtenBatchSecrets(sb, a);
  // The batch alternates between L2TP and PPTP and starts at index 4 with number 11, so number n
  // has its L2TP line at 4 + 2 * (n - 11). For 255 that is 492, with the PPTP line right after it.
  EXPECT_EQ(chap[492], a.l2tpUser + "255    l2tpd    " + batch.l2tp.back() + "    10.10.10.255");
  EXPECT_EQ(chap[493], a.pptpUser + "255    pptpd    " + batch.pptp.back() + "    192.168.30.255");

  // Spelled out rather than taken from the code: this is what the kernel is given at boot.
  const std::string kernelSettings =
      "net.ipv4.ip_forward = 1\n"
      "net.ipv4.conf.all.send_redirects = 0\n"
      "net.ipv4.conf.default.send_redirects = 0\n"
      "net.ipv4.conf.all.accept_redirects = 0\n"
      "net.ipv4.conf.default.accept_redirects = 0\n";
  expectFile(sb, "/etc/sysctl.conf", "\n" + kernelSettings, 0644);
  expectFile(sb, "/etc/sysctl.d/60-vpn-installer.conf",
             "# Written by vpn-installer: forwarding for the VPN clients, no ICMP redirects.\n"
             "# Read at every boot; /etc/sysctl.conf, where it is still read, comes later.\n" +
                 kernelSettings,
             0644);
  ASSERT_TRUE(sb.file("/etc/sysctl.d"));
  EXPECT_EQ(sb.file("/etc/sysctl.d")->mode, 0755u);
  // The interface name comes from the route query seen in the log below. A new ruleset file gets
  // mode 0755, whereas one that already exists keeps its own mode.
  expectFile(sb, "/etc/nftables.conf",
             network::nftablesRuleset("1701", "1723", "10.10.10", "192.168.30", "eth0"), 0755);
  EXPECT_THAT(sb.file("/etc/nftables.conf")->text, HasSubstr("oifname \"eth0\" masquerade"));
  // There was no ruleset before this run, so there is nothing to back up.
  EXPECT_FALSE(sb.file("/etc/nftables.conf.bak"));
  // IKEv2 only when asked for.
  EXPECT_FALSE(sb.file("/etc/ipsec.d"));
  EXPECT_FALSE(sb.file("/root/vpn-clients"));
  // The sysctl files take care of later boots. This value shows that forwarding was also switched
  // on for the running system.
  expectFile(sb, "/proc/sys/net/ipv4/ip_forward", "1\n", 0644);

  // The list is exact and in order. A command started through the shell shows up twice, first as
  // the bash call and then as the command that bash ran. Both unit names are queried and found
  // here, which selects ipsec.
  std::vector<std::string> log = {"uname -r",
                                  "bash -c " + kCloudQuery,
                                  "dpkg -l",
                                  "bash -c apt update -y -q",
                                  "apt update -y -q",
                                  "bash -c " + kInstallLine,
                                  kInstallLine,
                                  "sysctl -p",
                                  "ip route get 8.8.8.8",
                                  "systemctl daemon-reload",
                                  "systemctl enable nftables",
                                  "systemctl restart nftables",
                                  "systemctl list-unit-files strongswan.service",
                                  "systemctl list-unit-files ipsec.service"};
  for (const auto& run : serviceRuns("ipsec")) log.push_back(run);
  EXPECT_THAT(sandbox::joined(r.log), ElementsAreArray(log));
}

// One scenario of the parameterized test. The sandbox is prepared by setup, the program runs once
// with input, and check sees the result only if the exit status was the expected one.
struct Variant {
  std::string name;
  // May be null when the sandbox needs no preparation, so the caller has to test it before the
  // call.
  std::function<void(sandbox::Sandbox&)> setup;
  std::string input;
  int exitStatus;
  // Gets the sandbox as non-const so that a check can start the program again over the files of
  // the first run.
  std::function<void(sandbox::Sandbox&, const sandbox::RunResult&)> check;
};

// A systemctl whose unit queries succeed only for the unit files named installed.
std::string systemctlWithUnits(bool strongswan, bool ipsec) {
  // For (false, true) the script exits with 1 for strongswan.service and 0 for ipsec.service.
  // Other calls match nothing and reach the end of the script, where bash returns 0, so enable and
  // restart still succeed.
  return std::string("if [[ $1 == list-unit-files ]]; then case $2 in ") +
         "strongswan.service) exit " + (strongswan ? "0" : "1") + ";; " + "ipsec.service) exit " +
         (ipsec ? "0" : "1") + ";; esac; fi";
}

// The queries are taken by value because they are prefixed in place. The unit names become full
// command lines, followed by the service runs for the chosen unit.
std::vector<std::string> unitRuns(std::vector<std::string> queries, const std::string& unit) {
  for (auto& q : queries) q = "systemctl list-unit-files " + q;
  for (const auto& run : serviceRuns(unit)) queries.push_back(run);
  return queries;
}

// The queries record how the choice is made: ipsec.service is asked about only when
// strongswan.service exists, and strongswan is used only when ipsec.service is then missing. The
// lambdas copy their captures since they run long after this function has returned.
auto unitChoice(bool strongswan, bool ipsec, std::vector<std::string> queries,
                const std::string& unit) {
  return Variant{
      std::string("Units") + (strongswan ? "Strongswan" : "") + (ipsec ? "Ipsec" : "") +
          (strongswan || ipsec ? "" : "None"),
      [=](sandbox::Sandbox& sb) { sb.script("systemctl", systemctlWithUnits(strongswan, ipsec)); },
      "", 0,
      [=](sandbox::Sandbox&, const sandbox::RunResult& r) {
        EXPECT_THAT(afterRuleset(r), ElementsAreArray(unitRuns(queries, unit)));
      }};
}

// The id is expected in the message exactly as it was read, empty if there is no os-release. The
// full log shows that the run stops after three queries, before apt is called.
auto unsupported(std::string name, std::function<void(sandbox::Sandbox&)> setup,
                 const std::string& id) {
  return Variant{
      name, std::move(setup), "", 1, [id](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
        EXPECT_EQ(r.out, banner() + kNotice + " 正在检查并安装依赖..." + kReset + "\n" + kError +
                             " 不支持的操作系统: " + id + "\n");
        EXPECT_THAT(sandbox::joined(r.log), ElementsAreArray(std::vector<std::string>{
                                                "uname -r", "bash -c " + kCloudQuery, "dpkg -l"}));
        EXPECT_FALSE(sb.file("/etc/ipsec.conf"));
      }};
}

// A range answer that is not three numbers of 0 to 255, piped in: the run ends on that line
// before any file is written, rather than taking the next answers for the wrong questions.
auto badRange(std::string name, std::string input, std::string shown) {
  // The shown text can differ from the typed one: an escape character must appear as \x1b, so that
  // the terminal does not act on it.
  return Variant{
      std::move(name), nullptr, std::move(input), 1,
      [shown](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
        EXPECT_TRUE(r.out.ends_with(
            kError + " IP范围只能是 0-255 之间的三个数字，用 . 隔开 (例如 10.10.10): " + shown +
            "\n"))
            << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("正在生成配置文件")));
        for (const char* path : {"/etc/ipsec.conf", "/etc/ppp/chap-secrets", "/etc/nftables.conf",
                                 "/etc/ppp/ip-pre-up.d/vpn-one-device"}) {
          EXPECT_FALSE(sb.file(path)) << path;
        }
        // This file would exist only if the answer holding $(id>/tmp/x) had reached a shell.
        EXPECT_FALSE(sb.file("/tmp/x"));
      }};
}

std::vector<Variant> variants() {
  // Where an input starts with five empty lines, they accept the L2TP range, port, name, password
  // and key, and the sixth line answers the PPTP range. So both range questions are covered.
  return {
      badRange("RangeWithACommand", "10.10.10$(id>/tmp/x)\n", "10.10.10$(id>/tmp/x)"),
      badRange("RangeOfFourOctets", "10.10.10.0\n", "10.10.10.0"),
      badRange("RangeOver255", "10.10.256\n", "10.10.256"),
      badRange("RangeOfTwoOctets", "\n\n\n\n\n10.10\n", "10.10"),
      badRange("RangeWithLeadingZero", "\n\n\n\n\n010.1.2\n", "010.1.2"),
      badRange("RangeWithEscape", "10.10.\033[2J\n", "10.10.\\x1b[2J"),
      // A PSK or password that holds a control character ends the run on its line too.
      {"PskWithAControlCharacter", nullptr, "\n\n\n\nkey\033[2J\n", 1,
       [](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
         // Four empty lines come before the key, which is the fifth answer. The message does not
         // repeat the key, unlike the one for a bad range.
         EXPECT_TRUE(r.out.ends_with(kError + " 密码和 PSK 不能含有控制字符\n")) << r.out;
         EXPECT_FALSE(sb.file("/etc/ipsec.secrets"));
       }},
      {"TypedAnswersAreTrimmed", nullptr,
       "  172.16.5 \n\t1702\n  bob  \n pa ss \n  my psk  \n 10.0.9\n1800 \n carol\n pw2\n", 0,
       [](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
         // The prompts show their random defaults even when something else is typed, so five are
         // still found.
         const auto offered = offeredDefaults(r.out);
         ASSERT_EQ(offered.size(), 5u);
         // Blanks and tabs are cut only at the ends of an answer. The space inside "pa ss" and "my
         // psk" is part of the value.
         const InstallAnswers a{"127.0.0.1", "172.16.5", "1702", "bob",   "pa ss",
                                "my psk",    "10.0.9",   "1800", "carol", "pw2"};
         // The password question names the account as typed, not the name offered.
         EXPECT_THAT(r.out, HasSubstr(question("请输入 bob 的密码:")));
         EXPECT_THAT(r.out, HasSubstr(question("请输入 carol 的密码:")));
         EXPECT_THAT(r.out, HasSubstr(summary(a)));
         EXPECT_THAT(r.out, HasSubstr(closingBlock(a)));
         expectDaemonFiles(sb, a);
         // Index 2 is the first line after the two comment lines. The secret contains a space, so
         // it has to be quoted to stay one word.
         EXPECT_EQ(linesOf(sb.file("/etc/ppp/chap-secrets")->text)[2],
                   "bob    l2tpd    \"pa ss\"    172.16.5.10");
         EXPECT_EQ(sb.file("/etc/nftables.conf")->text,
                   network::nftablesRuleset("1702", "1800", "172.16.5", "10.0.9", "eth0"));
       }},
      unitChoice(false, false, {"strongswan.service"}, "ipsec"),
      unitChoice(false, true, {"strongswan.service"}, "ipsec"),
      unitChoice(true, true, {"strongswan.service", "ipsec.service"}, "ipsec"),
      unitChoice(true, false, {"strongswan.service", "ipsec.service"}, "strongswan"),
      {"NoSystemctl", [](sandbox::Sandbox& sb) { sb.missing("systemctl"); }, "", 0,
       [](sandbox::Sandbox&, const sandbox::RunResult& r) {
         // Without systemctl the run still succeeds and prints the usual transcript with no extra
         // warning, and no call to it may be logged.
         for (const auto& entry : sandbox::joined(r.log)) {
           EXPECT_THAT(entry, Not(HasSubstr("systemctl")));
         }
         const auto offered = offeredDefaults(r.out);
         ASSERT_EQ(offered.size(), 5u);
         EXPECT_THAT(linesOf(r.out),
                     ElementsAreArray(linesOf(defaultTranscript(defaultsFrom(offered)))));
       }},
      unsupported(
          "IdInCapitals", [](sandbox::Sandbox& sb) { sb.osRelease("ID=Debian\n"); }, "Debian"),
      unsupported(
          "NoOsRelease", [](sandbox::Sandbox& sb) { sb.noOsRelease(); }, ""),
      {"FailingUpdateGoesOn",
       [](sandbox::Sandbox& sb) { sb.script("apt", "[[ $1 == update ]] && exit 100; exit 0"); }, "",
       0,
       [](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
         // Only the update call fails, with status 100. The warning has to come before the install
         // step, and the questions follow as usual.
         EXPECT_THAT(r.out, HasSubstr(kNotice + " 正在检查并安装依赖..." + kReset + "\n" +
                                      question("警告: 系统更新失败，尝试继续安装...") +
                                      question("正在安装依赖...") + "\n" +
                                      question("请输入 L2TP IP范围:")));
         EXPECT_THAT(sandbox::joined(r.log), testing::Contains(kInstallLine));
         EXPECT_TRUE(sb.file("/etc/ipsec.conf"));
       }},
      {"FailingInstallEnds",
       [](sandbox::Sandbox& sb) { sb.script("apt", "[[ $1 == install ]] && exit 100; exit 0"); },
       "", 1,
       [](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
         EXPECT_EQ(r.out, banner() + kNotice + " 正在检查并安装依赖..." + kReset + "\n" +
                              question("正在安装依赖...") + kError +
                              " 错误: 依赖安装失败，脚本退出。\n");
         // The failed install is the last command logged, so neither sysctl nor any service was
         // touched.
         EXPECT_EQ(sandbox::joined(r.log).back(), kInstallLine);
         EXPECT_FALSE(sb.file("/etc/ipsec.conf"));
         EXPECT_FALSE(sb.file("/etc/sysctl.conf"));
       }},
      {"SysctlDropInUnwritableGoesOnAndFails",
       [](sandbox::Sandbox& sb) { sb.putFile("/etc/sysctl.d", "not a directory\n"); }, "", 1,
       [](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
         // With a regular file in place of the directory, looking up a path below it fails with
         // "Not a directory". The run still starts the services, but names the file at the end and
         // exits with 1.
         const std::string dropIn = "/etc/sysctl.d/60-vpn-installer.conf";
         EXPECT_THAT(r.out, HasSubstr(question("正在配置 Sysctl 参数...") +
                                      updateFailed(dropIn, "stat " + dropIn + ": Not a directory") +
                                      "正在启动服务...\n"));
         EXPECT_TRUE(r.out.ends_with(incomplete(dropIn))) << r.out;
         EXPECT_THAT(sandbox::joined(r.log), testing::Contains("sysctl -p"));
         expectFile(sb, "/etc/sysctl.d", "not a directory\n", 0644);
         EXPECT_THAT(sb.file("/etc/sysctl.conf")->text, HasSubstr("net.ipv4.ip_forward = 1\n"));
       }},
      {"UnwritableRulesetGoesOnAndFails",
       [](sandbox::Sandbox& sb) { sb.putDir("/etc/nftables.conf"); }, "", 1,
       [](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
         // A file cannot be renamed over a directory, so the failure comes only at the last step
         // of the write, when the temporary file already exists.
         const std::string path = "/etc/nftables.conf";
         EXPECT_THAT(r.out, HasSubstr(updateFailed(path, "rename " + path + ": Is a directory") +
                                      "正在启动服务...\n"));
         EXPECT_TRUE(r.out.ends_with(incomplete(path))) << r.out;
         // The directory must stay empty and no temporary file may remain beside it, whose name
         // would start with .nftables.
         EXPECT_THAT(entriesOf(sb, "/etc/nftables.conf"), testing::IsEmpty());
         EXPECT_THAT(entriesOf(sb, "/etc"),
                     Not(testing::Contains(testing::StartsWith(".nftables"))));
         EXPECT_THAT(sandbox::joined(r.log), testing::Contains("systemctl restart nftables"));
       }},
      {"NftablesBackupMadeOnce",
       [](sandbox::Sandbox& sb) { sb.putFile("/etc/nftables.conf", "table inet old {}\n", 0600); },
       "", 0,
       [](sandbox::Sandbox& sb, const sandbox::RunResult& first) {
         // The second run happens inside the check. If it copied again, the backup would hold the
         // installer's own ruleset and the operator's old one would be lost.
         const std::string cp = "cp /etc/nftables.conf /etc/nftables.conf.bak";
         EXPECT_THAT(sandbox::joined(first.log), testing::Contains(cp));
         auto second = sb.run({});
         ASSERT_EQ(second.exitStatus, 0) << second.out;
         EXPECT_THAT(sandbox::joined(second.log), Not(testing::Contains(cp)));
         expectFile(sb, "/etc/nftables.conf.bak", "table inet old {}\n", 0600);
         expectFile(sb, "/etc/nftables.conf",
                    network::nftablesRuleset("1701", "1723", "10.10.10", "192.168.30", "eth0"),
                    0600);
         // Each run offers fresh credentials.
         EXPECT_NE(offeredDefaults(first.out), offeredDefaults(second.out));
       }},
      {"ExistingModesKeptSecretsTightened",
       [](sandbox::Sandbox& sb) {
         // The modes of the three ordinary files differ from the 0644 a new file gets, so a write
         // that resets the mode is noticed. The two secrets files start at 0644 and must end at
         // 0600.
         sb.putFile("/etc/ipsec.conf", "conn old\n", 0640);
         sb.putFile("/etc/ipsec.secrets", ": PSK \"old\"\n", 0644);
         sb.putFile("/etc/xl2tpd/xl2tpd.conf", "[global]\n", 0600);
         sb.putFile("/etc/ppp/pptpd-options", "old\n", 0664);
         sb.putFile("/etc/ppp/chap-secrets", "old * old *\n", 0644);
       },
       "", 0,
       [](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
         const InstallAnswers a = defaultsFrom(offeredDefaults(r.out));
         const std::map<std::string, mode_t> kept = {{"/etc/ipsec.conf", 0640},
                                                     {"/etc/xl2tpd/xl2tpd.conf", 0600},
                                                     {"/etc/ppp/pptpd-options", 0664}};
         // Each entry is copied because its expected mode may be replaced. Files not in the map,
         // the two secrets files among them, keep the mode of a fresh installation.
         for (auto f : daemonFilesOver(sb, a, "old * old *\n", ": PSK \"old\"\n")) {
           if (kept.count(f.path)) f.mode = kept.at(f.path);
           expectFile(sb, f.path, f.text, f.mode);
         }
       }},
      {"FullDiskLeavesTheOldFileAndFails",
       [](sandbox::Sandbox& sb) {
         sb.putFile("/etc/ppp/chap-secrets", "old * old *\n", 0644);
         sb.fileSizeLimit(kSizeLimit);
       },
       "", 1,
       [](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
         const auto offered = offeredDefaults(r.out);
         ASSERT_EQ(offered.size(), 5u);
         const InstallAnswers a = defaultsFrom(offered);
         const std::string chap = "/etc/ppp/chap-secrets";
         // The failed write adds one warning after the summary and one line after the closing
         // block. Everything between them is printed as in a run that succeeds.
         EXPECT_THAT(
             linesOf(r.out),
             ElementsAreArray(linesOf(defaultTranscript(
                 a, updateFailed(chap, "write " + chap + ": File too large"), incomplete(chap)))));
         // No batch account reached the disk, so the expected chap-secrets has "?" for each
         // secret. It is used only for its size, and even this shorter text exceeds the limit.
         for (const auto& f : daemonFiles(sb, a)) {
           if (f.path == "/etc/ppp/chap-secrets") {
             // Only this text is larger than the limit, so only its write fails.
             EXPECT_GT(f.text.size(), kSizeLimit);
             // The mode is still 0644: a write that fails leaves the old file alone entirely, its
             // permissions included.
             expectFile(sb, f.path, "old * old *\n", 0644);
           } else {
             EXPECT_LT(f.text.size(), kSizeLimit) << f.path;
             expectFile(sb, f.path, f.text, f.mode);
           }
         }
         // The listing includes hidden names, so an unfinished temporary file left behind would
         // show up here.
         EXPECT_THAT(
             entriesOf(sb, "/etc/ppp"),
             ElementsAreArray({"chap-secrets", "ip-pre-up.d", "options.xl2tpd", "pptpd-options"}));
       }},
      {"PppDirectoryImpossible",
       [](sandbox::Sandbox& sb) { sb.putFile("/etc/ppp", "not a directory\n", 0644); }, "", 1,
       [](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
         const auto offered = offeredDefaults(r.out);
         ASSERT_EQ(offered.size(), 5u);
         const InstallAnswers a = defaultsFrom(offered);
         // The warnings are built in the order in which the program writes these files, and the
         // closing line lists the paths in that same order.
         std::string warnings;
         for (const std::string name :
              {"options.xl2tpd", "pptpd-options", "chap-secrets", "ip-pre-up.d/vpn-one-device"}) {
           const std::string path = "/etc/ppp/" + name;
           warnings += updateFailed(path, "stat " + path + ": Not a directory");
         }
         EXPECT_THAT(
             linesOf(r.out),
             ElementsAreArray(linesOf(defaultTranscript(
                 a, warnings,
                 incomplete("/etc/ppp/options.xl2tpd /etc/ppp/pptpd-options "
                            "/etc/ppp/chap-secrets /etc/ppp/ip-pre-up.d/vpn-one-device")))));
         expectFile(sb, "/etc/ppp", "not a directory\n", 0644);
         for (const auto& f : daemonFiles(sb, a)) {
           // Nothing can exist below a regular file, so these paths are left out. The other daemon
           // files must be written in spite of the four failures.
           if (f.path.starts_with("/etc/ppp/")) continue;
           expectFile(sb, f.path, f.text, f.mode);
         }
       }},
      {"ReadOnlyIpForward", [](sandbox::Sandbox& sb) { sb.readOnlyIpForward(true); }, "", 0,
       [](sandbox::Sandbox& sb, const sandbox::RunResult& r) {
         // A failed write to ip_forward only gives a warning. It is not counted among the files
         // that could not be written, so the exit status stays 0 and the services are started.
         EXPECT_THAT(r.out, HasSubstr("正在启动服务...\n" + kNotice +
                                      " 警告: 无法写入 ip_forward: open "
                                      "/proc/sys/net/ipv4/ip_forward: Read-only file system\n\n"));
         EXPECT_THAT(afterRuleset(r),
                     ElementsAreArray(unitRuns({"strongswan.service", "ipsec.service"}, "ipsec")));
         expectFile(sb, "/proc/sys/net/ipv4/ip_forward", "0\n", 0644);
       }},
      {"GatewayRouteNamesInterface",
       [](sandbox::Sandbox& sb) {
         // This route has a gateway, so the interface is not at a fixed place near the start of
         // the line. The name after dev, ens5, must end up in the ruleset, and the second line of
         // output must not disturb the reading.
         sb.script("/bin/ip",
                   "echo '8.8.8.8 via 192.0.2.1 dev ens5 src 192.0.2.10 uid 0'; "
                   "echo '    cache'");
       },
       "", 0,
       [](sandbox::Sandbox& sb, const sandbox::RunResult&) {
         expectFile(sb, "/etc/nftables.conf",
                    network::nftablesRuleset("1701", "1723", "10.10.10", "192.168.30", "ens5"),
                    0755);
         EXPECT_THAT(sb.file("/etc/nftables.conf")->text, HasSubstr("oifname \"ens5\" masquerade"));
       }},
  };
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Variant. Without it a failure would print the raw bytes of the struct.
void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.name;
}

// Taking InstallRun as a base brings in the sandbox and the skip in SetUp.
class InstallVariant : public InstallRun, public testing::WithParamInterface<Variant> {};

TEST_P(InstallVariant, Runs) {
  const Variant& v = GetParam();
  // Calling an empty std::function throws std::bad_function_call, and several variants have no
  // setup.
  if (v.setup) v.setup(sb);
  auto r = sb.run({}, v.input);
  // A fatal assertion, because the checks read output and files that make sense only if the run
  // ended as expected. The program's own output is shown to explain a wrong status.
  ASSERT_EQ(r.exitStatus, v.exitStatus) << r.out << r.err;
  v.check(sb, r);
}

// The names become part of the test names, so they must be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Install, InstallVariant, testing::ValuesIn(variants()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace vpn
