// The entry point through the real binary in the sandbox: flags, the root test, the two
// roads and the host tests, compared byte for byte.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/flags.h"
#include "sandbox/sandbox.h"
#include "skip.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kError = "\033[31m[错误]\033[0m";
const std::string kNotice = "\033[33m[提示]\033[0m";
const std::string kRule = "\033[32m" + std::string(63, '#') + "\033[0m\n";
const std::string kBanner =
    "\033[H\033[2J" + kRule +
    "\033[32m# L2TP/IPSec & PPTP VPN 一键安装脚本                        #\033[0m\n" + kRule + "\n";
// The listing itself is pinned, byte for byte, by the flag parser's tests.
const std::string kUsage = app::usageText("vpn-installer");
const std::string kNotRoot = kError + " 错误: 必须使用 root 权限运行此脚本\n";
const std::string kPortPrompt = kNotice + " 请输入配置时使用的透明代理分流端口:\n(默认: 12345): ";
const std::string kNoPpp = kError + " 警告: 未检测到 /dev/ppp 设备，当前内核可能不支持 PPP。\n";
const std::string kSwapQuestion = "是否尝试切换到标准内核 (将卸载Cloud内核并重置GRUB)? [y/N]: ";
const std::string kCancelled = kError + " 用户取消操作，无法继续安装 VPN。\n";
const std::string kCloudNotice =
    kNotice + " 提示: 检测到当前运行在 Cloud 内核上，但 /dev/ppp 存在，可以继续。\n" +
    "如果安装后无法连接，建议重新运行脚本并选择切换内核。\n";
const std::string kCloudQuery =
    "bash -c dpkg -l | awk '/linux-(image|headers)-[0-9].*cloud/ {print $2}'";

constexpr uid_t kNobody = 65534;

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = sandbox::unavailableReason()) VPN_SKIP(*reason);
  }
  sandbox::Sandbox sb;
};

struct ParseCase {
  std::string name;
  std::vector<std::string> args;
  bool asRoot;
  int status;
  std::string err;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class FlagParsing : public EntryTest, public ::testing::WithParamInterface<ParseCase> {};

// Help and parse errors come before the root test and print nothing on standard output.
TEST_P(FlagParsing, EndsWithListingOnStandardError) {
  if (!GetParam().asRoot) sb.asUser(kNobody, kNobody);
  auto r = sb.run(GetParam().args, "y\n");
  EXPECT_EQ(r.exitStatus, GetParam().status);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.log, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Entry, FlagParsing,
    ::testing::Values(
        ParseCase{"Help", {"-h"}, true, 0, kUsage},
        ParseCase{"HelpAsOtherUser", {"--help"}, false, 0, kUsage},
        ParseCase{"UndefinedFlag", {"-x"}, true, 2, "flag provided but not defined: -x\n" + kUsage},
        ParseCase{"UndefinedAfterDefined",
                  {"-rm", "--bogus"},
                  false,
                  2,
                  "flag provided but not defined: -bogus\n" + kUsage}),
    [](const auto& test) { return test.param.name; });

class NonRoot : public EntryTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(NonRoot, RefusedBeforeAnyPrompt) {
  sb.asUser(kNobody, kNobody);
  auto r = sb.run(GetParam(), "8080\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, kNotRoot);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.log, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Entry, NonRoot,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"-rm"}));

// No screen clearing, no banner, no host test: OpenVZ and a missing /dev/ppp go unnoticed.
TEST_F(EntryTest, RemovalRoadTakesPrecedenceOverOut) {
  sb.openvz(true);
  sb.pppDevice(false);
  auto r = sb.run({"-rm", "-out"}, "\n");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.out, StartsWith(kPortPrompt));
  EXPECT_THAT(r.out, Not(HasSubstr("\033[H\033[2J")));
  EXPECT_THAT(r.out, Not(HasSubstr("###")));
  EXPECT_THAT(r.out, Not(HasSubstr("OpenVZ")));
  EXPECT_THAT(sandbox::joined(r.log), Not(::testing::Contains("uname -r")));
}

TEST_F(EntryTest, OpenvzEndsRightAfterTheBanner) {
  sb.openvz(true);
  auto r = sb.run({}, "y\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out,
            kBanner + kError + " 警告: 你的VPS基于OpenVZ，内核可能不支持IPSec。L2TP安装已取消。\n");
  EXPECT_THAT(r.log, IsEmpty());
}

struct SwapCase {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::function<void(sandbox::Sandbox&)> setup;
  std::string version;
  int questions;
  std::vector<std::string> log = {"uname -r"};
};

void asIs(sandbox::Sandbox&) {}

void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.name;
}

class MissingPpp : public EntryTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(MissingPpp, DeclinedSwapEndsTheRun) {
  const auto& c = GetParam();
  sb.pppDevice(false);
  c.setup(sb);
  auto r = sb.run(c.args, c.input);

  std::string asked;
  for (int i = 0; i < c.questions; ++i) asked += kSwapQuestion;
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out,
            kBanner + kNoPpp + kNotice + " 当前内核版本: " + c.version + "\n" + asked + kCancelled);
  EXPECT_EQ(sandbox::joined(r.log), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Entry, MissingPpp,
    ::testing::Values(
        SwapCase{"AnsweredNo", {}, "n\n", asIs, "6.1.0-18-amd64", 1},
        SwapCase{"EndOfInput",
                 {},
                 "",
                 [](auto& s) { s.script("uname", "echo 5.10.0-28-cloud-amd64"); },
                 "5.10.0-28-cloud-amd64",
                 1},
        SwapCase{"UnknownAnswersAskAgain", {}, "maybe\n是\nNO\n", asIs, "6.1.0-18-amd64", 3},
        // The text of a failed command is dropped, whatever it printed.
        SwapCase{"UnameFails",
                 {},
                 "\n",
                 [](auto& s) { s.script("uname", "echo 6.1.0-18-amd64; exit 1"); },
                 "",
                 1},
        SwapCase{"UnameMissing", {}, "n\n", [](auto& s) { s.missing("uname"); }, "", 1, {}},
        SwapCase{
            "VzFileIsNotOpenvz", {}, "n\n", [](auto& s) { s.openvz(false); }, "6.1.0-18-amd64", 1},
        SwapCase{"FlagAfterWordIgnored", {"word", "-rm"}, "n\n", asIs, "6.1.0-18-amd64", 1}),
    [](const auto& test) { return test.param.name; });

struct CloudCase {
  std::string name;
  std::string release;
  bool notice;
};

void PrintTo(const CloudCase& c, std::ostream* os) {
  *os << c.name;
}

class PppPresent : public EntryTest, public ::testing::WithParamInterface<CloudCase> {};

// The run goes on to the installation either way; only the start of it is pinned here.
TEST_P(PppPresent, NoticeOnlyOnCloudKernel) {
  sb.script("uname", "echo " + GetParam().release);
  auto r = sb.run({}, "");
  if (GetParam().notice) {
    EXPECT_THAT(r.out, StartsWith(kBanner + kCloudNotice));
  } else {
    EXPECT_THAT(r.out, StartsWith(kBanner));
    EXPECT_THAT(r.out, Not(HasSubstr("Cloud 内核")));
    EXPECT_THAT(r.out, Not(HasSubstr("如果安装后无法连接")));
  }
  auto log = sandbox::joined(r.log);
  ASSERT_GE(log.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(log.begin(), log.begin() + 3),
              ElementsAre("uname -r", kCloudQuery, "dpkg -l"));
}

INSTANTIATE_TEST_SUITE_P(Entry, PppPresent,
                         ::testing::Values(CloudCase{"Cloud", "6.1.0-18-cloud-amd64", true},
                                           CloudCase{"Standard", "6.1.0-18-amd64", false}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
