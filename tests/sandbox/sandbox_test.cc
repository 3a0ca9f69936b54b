// The sandbox is what keeps every other test from touching this machine, so it is tested
// on its own: what the stand-ins record, what the program finds in the root, and that the
// host's files, mounts and network stay as they were.
#include "sandbox.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include "skip.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = sandbox::unavailableReason()) VPN_SKIP(*reason);
  }
  sandbox::Sandbox sb;
};

// The argv and DEBIAN_FRONTEND of each record, as one comparable value.
using Record = std::pair<std::vector<std::string>, std::optional<std::string>>;
std::vector<Record> records(const std::vector<sandbox::Invocation>& log) {
  std::vector<Record> out;
  for (const auto& inv : log) out.emplace_back(inv.argv, inv.debianFrontend);
  return out;
}

struct LogCase {
  std::string name;
  std::vector<std::string> argv;
  std::vector<Record> expected;
};

void PrintTo(const LogCase& c, std::ostream* os) {
  *os << c.name;
}

class StandInLog : public SandboxTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(StandInLog, RecordsEachStartInOrder) {
  auto r = sb.exec(GetParam().argv);
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(records(r.log), GetParam().expected);
}

const std::string kApt = "DEBIAN_FRONTEND=noninteractive apt-get -y install 'x y'";
const std::string kEmptyFrontend = "DEBIAN_FRONTEND= dpkg -l";
const std::string kIp = "/bin/ip rule add fwmark 1 table 100; ip route get 1.1.1.1";

INSTANTIATE_TEST_SUITE_P(
    Sandbox, StandInLog,
    ::testing::Values(
        LogCase{"SpacesAndEmptyArguments",
                {"systemctl", "enable", "a b", "", "x\ny"},
                {{{"systemctl", "enable", "a b", "", "x\ny"}, std::nullopt}}},
        LogCase{"FrontendSet",
                {"bash", "-c", kApt},
                {{{"bash", "-c", kApt}, std::nullopt},
                 {{"apt-get", "-y", "install", "x y"}, "noninteractive"}}},
        LogCase{"FrontendSetButEmpty",
                {"bash", "-c", kEmptyFrontend},
                {{{"bash", "-c", kEmptyFrontend}, std::nullopt}, {{"dpkg", "-l"}, ""}}},
        LogCase{"IpByPathAndByName",
                {"bash", "-c", kIp},
                {{{"bash", "-c", kIp}, std::nullopt},
                 {{"/bin/ip", "rule", "add", "fwmark", "1", "table", "100"}, std::nullopt},
                 {{"ip", "route", "get", "1.1.1.1"}, std::nullopt}}}),
    [](const auto& test) { return test.param.name; });

TEST_F(SandboxTest, ScriptDecidesOutputAndStatus) {
  sb.script("dpkg", "echo \"args: $*\"; echo oops >&2; exit 3");
  sb.script("/bin/ip", "echo 'default via 192.0.2.1 dev eth9'");
  auto r = sb.exec({"bash", "-c", "dpkg -l 'a b'; echo \"dpkg $?\"; /bin/ip route; uname -r"});
  EXPECT_EQ(r.out, "args: -l a b\noops\ndpkg 3\ndefault via 192.0.2.1 dev eth9\n6.1.0-18-amd64\n");
  EXPECT_THAT(sandbox::joined(r.log),
              ElementsAre(HasSubstr("bash -c"), "dpkg -l a b", "/bin/ip route", "uname -r"));
}

// The figures program times the installer from this stamp; the tools it starts inherit it.
TEST_F(SandboxTest, ExecStampIsTakenJustBeforeTheProgramStarts) {
  sb.stampExec("EXEC_STAMP");
  sb.script("uname", "printf '%s' \"$EXEC_STAMP\" > /root/stamp; echo 6.1.0-18-amd64");
  auto nowNs = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  };
  long long before = nowNs();
  auto r = sb.run({});
  long long after = nowNs();
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  auto stamp = sb.file("/root/stamp");
  ASSERT_TRUE(stamp);
  ASSERT_THAT(stamp->text, ::testing::MatchesRegex("[0-9]{20}:[0-9]{20}"));
  long long at = std::stoll(stamp->text.substr(0, 20));
  EXPECT_GT(at, before);
  EXPECT_LT(at, after);
  // CPU time the sandbox's own process spent before the exec: some, far less than the run.
  EXPECT_LT(std::stoll(stamp->text.substr(21)), (after - before) / 1000);
}

TEST_F(SandboxTest, CpIsRecordedAndCopies) {
  auto r = sb.exec({"cp", "/etc/os-release", "/root/copy"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_THAT(sandbox::joined(r.log), ElementsAre("cp /etc/os-release /root/copy"));
  auto copy = sb.file("/root/copy");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->text, sb.file("/etc/os-release")->text);
  EXPECT_THAT(copy->text, HasSubstr("ID=debian\n"));
}

TEST_F(SandboxTest, MissingToolCannotBeFound) {
  sb.missing("uname");
  sb.missing("ip");
  auto r = sb.exec(
      {"bash", "-c", "for c in uname /bin/ip ip ls; do command -v $c || echo \"$c gone\"; done"});
  EXPECT_EQ(r.out, "uname gone\n/bin/ip gone\nip gone\n/usr/bin/ls\n");
  struct stat st;
  EXPECT_EQ(::stat("/usr/bin/uname", &st), 0) << "hidden from the sandbox only";
}

TEST_F(SandboxTest, OsReleaseIsTheTestsChoice) {
  sb.osRelease("ID=test\n");
  EXPECT_EQ(sb.exec({"bash", "-c", "cat /etc/os-release"}).out, "ID=test\n");
  sb.noOsRelease();
  auto r = sb.exec({"bash", "-c",
                    "cat /etc/os-release /usr/lib/os-release 2>&1 | wc -l; "
                    "test -e /usr/lib/os-release || echo gone"});
  EXPECT_EQ(r.out, "2\ngone\n");
  struct stat st;
  EXPECT_EQ(::lstat("/usr/lib/os-release", &st), 0) << "hidden from the sandbox only";
}

struct HostCase {
  std::string name;
  std::function<void(sandbox::Sandbox&)> setup;
  std::string command;
  std::string expected;
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.name;
}

class HostView : public SandboxTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostView, ProgramFindsWhatTheTestSetUp) {
  GetParam().setup(sb);
  auto r = sb.exec({"bash", "-c", GetParam().command});
  EXPECT_EQ(r.out, GetParam().expected);
}

// Read-only, or absent on a kernel built without SysRq.
const char* const kSysrqMount =
    "if test -e /proc/sysrq-trigger; then "
    "awk '$5==\"/proc/sysrq-trigger\" {split($6,f,\",\"); print f[1]}' /proc/self/mountinfo; "
    "else echo ro; fi";

INSTANTIATE_TEST_SUITE_P(
    Sandbox, HostView,
    ::testing::Values(
        HostCase{"PppDeviceByDefault", [](auto&) {},
                 "stat -c '%F %t:%T %a' /dev/ppp; echo hi >/dev/null && echo null-ok",
                 "character special file 6c:0 600\nnull-ok\n"},
        HostCase{"NoPppDevice", [](auto& s) { s.pppDevice(false); },
                 "test -e /dev/ppp || echo none", "none\n"},
        HostCase{"OpenvzDirectory", [](auto& s) { s.openvz(true); }, "test -d /proc/vz && echo dir",
                 "dir\n"},
        HostCase{"OpenvzFile", [](auto& s) { s.openvz(false); }, "test -f /proc/vz && echo file",
                 "file\n"},
        HostCase{"Efi", [](auto& s) { s.efi(true); },
                 "test -d /sys/firmware/efi && echo efi; test -d /proc/vz || echo no-vz",
                 "efi\nno-vz\n"},
        // Sanitizer runtimes need the program's own /proc entry; nothing else is there.
        HostCase{"FakeProcHoldsOnlyItself", [](auto&) {},
                 "test \"$(readlink /proc/self)\" = $$ && test -r /proc/$$/maps && echo own; "
                 "ls /proc | grep -vx $$ | tr '\\n' ' '",
                 "own\nself sys "},
        HostCase{"FakeIpForward", [](auto&) {},
                 "cat /proc/sys/net/ipv4/ip_forward; echo 1 >/proc/sys/net/ipv4/ip_forward; "
                 "cat /proc/sys/net/ipv4/ip_forward",
                 "0\n1\n"},
        HostCase{"ReadOnlyIpForward", [](auto& s) { s.readOnlyIpForward(true); },
                 "{ echo 1 >/proc/sys/net/ipv4/ip_forward; } 2>/dev/null || echo refused; "
                 "cat /proc/sys/net/ipv4/ip_forward",
                 "refused\n0\n"},
        // Writing the hostname back unchanged is harmless should the guard ever be missing.
        HostCase{"RealProcGuardsHostSettings", [](auto& s) { s.realProc(true); },
                 std::string("test -d /proc/self && echo real; "
                             "{ cat /proc/sys/kernel/hostname >/proc/sys/kernel/hostname; } "
                             "2>/dev/null || echo kernel-ro; ") +
                     kSysrqMount +
                     "; echo 1 >/proc/sys/net/ipv4/ip_forward && "
                     "cat /proc/sys/net/ipv4/ip_forward",
                 "real\nkernel-ro\nro\n1\n"},
        HostCase{"OtherUser", [](auto& s) { s.asUser(65534, 65534); },
                 "id -u; id -g; { echo x >/etc/x; } 2>/dev/null || echo denied",
                 "65534\n65534\ndenied\n"},
        HostCase{"CleanEnvironment",
                 [](auto& s) {
                   s.env("EXTRA=1");
                   s.env("TERM=xterm");
                 },
                 "echo \"$EXTRA|$PATH|$HOME|$LANG|$TERM|${DEBIAN_FRONTEND-unset}\"; umask",
                 "1|/sandbox/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin|"
                 "/root|C.UTF-8|xterm|unset\n0022\n"}),
    [](const auto& test) { return test.param.name; });

TEST_F(SandboxTest, FilesLastBetweenStartsAndLinksStayInside) {
  sb.exec({"bash", "-c", "echo x >/etc/marker; ln -s /etc/hostname /etc/escape"});
  auto marker = sb.file("/etc/marker");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->text, "x\n");
  EXPECT_EQ(marker->mode, 0644u);
  EXPECT_EQ(sb.exec({"cat", "/etc/marker"}).out, "x\n");
  // The link points at the sandbox's own /etc/hostname, which does not exist.
  EXPECT_FALSE(sb.file("/etc/escape"));
  sb.putFile("/etc/hostname", "inside\n", 0600);
  auto inside = sb.file("/etc/escape");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->text, "inside\n");
  EXPECT_EQ(inside->mode, 0600u);
  EXPECT_TRUE(sb.file("/etc")->isDir);
}

TEST_F(SandboxTest, RealToolsSeeOnlyThePrivateNetwork) {
  sb.real("ip");
  auto r = sb.exec({"/bin/ip", "-o", "link", "show"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_THAT(r.out, ::testing::StartsWith("1: lo: <LOOPBACK,UP,LOWER_UP>"));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_THAT(r.log, IsEmpty());

  struct stat mine, theirs;
  ASSERT_EQ(::stat("/proc/self/ns/net", &mine), 0);
  ASSERT_EQ(::fstat(sb.netnsFd(), &theirs), 0);
  EXPECT_NE(mine.st_ino, theirs.st_ino);
}

TEST_F(SandboxTest, KernelStateLastsForItsOwnSandboxOnly) {
  sb.real("iptables");
  ASSERT_EQ(sb.exec({"iptables", "-t", "mangle", "-N", "SINGBOX"}).exitStatus, 0);
  EXPECT_THAT(sb.exec({"iptables", "-t", "mangle", "-S"}).out, HasSubstr("-N SINGBOX"));

  sandbox::Sandbox other;
  other.real("iptables");
  auto r = other.exec({"iptables", "-t", "mangle", "-S"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("SINGBOX")));
}

TEST_F(SandboxTest, DeadlineKillsTheCommand) {
  ::testing::TestPartResultArray failures;
  sandbox::RunResult r;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    r = sb.exec({"bash", "-c", "sleep 60 & sleep 60"}, 1);
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_THAT(failures.GetTestPartResult(0).message(), HasSubstr("still running after 1 s"));
  EXPECT_EQ(r.exitStatus, 128 + 9);
}

// What the host holds at a path: its bytes and mode, or nothing.
std::optional<std::pair<std::string, mode_t>> hostFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::make_pair(text.str(), st.st_mode);
}

std::string hostMounts() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(SandboxTest, FullRunLeavesTheHostAlone) {
  const std::vector<std::string> watched = {"/etc/sysctl.conf",      "/etc/nftables.conf",
                                            "/etc/ppp/chap-secrets", "/etc/ipsec.conf",
                                            "/usr/bin/ip",           "/usr/lib/os-release"};
  std::vector<std::optional<std::pair<std::string, mode_t>>> before;
  for (const auto& path : watched) before.push_back(hostFile(path));
  std::string mountsBefore = hostMounts();

  sb.osRelease("ID=debian\nVERSION_ID=\"12\"\n");
  sb.realProc(true);
  auto r = sb.run({});
  EXPECT_THAT(r.out, HasSubstr("L2TP/IPSec & PPTP VPN")) << "the binary must have run: " << r.err;

  for (size_t i = 0; i < watched.size(); ++i) {
    EXPECT_EQ(hostFile(watched[i]), before[i]) << watched[i];
  }
  EXPECT_EQ(hostMounts(), mountsBefore);
}

}  // namespace
