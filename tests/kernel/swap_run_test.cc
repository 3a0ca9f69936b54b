// The kernel swap as the operator meets it: the real program in the sandbox, with stand-ins
// for the package, GRUB and boot tools. There is no network in the sandbox, so the region is
// never CN and the fetched script can never match its pinned digest; running a verified
// script is covered by mirror_switch_test.cc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "kernel/settings.h"
#include "sandbox.h"
#include "skip.h"

namespace kernel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kSwapQuestion = "是否尝试切换到标准内核 (将卸载Cloud内核并重置GRUB)? [y/N]: ";
const std::string kDependencies = "正在检查并安装依赖";
const std::string kDebian = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
const std::string kUbuntu = "PRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\nNAME=\"Ubuntu\"\nID=ubuntu\n";
const std::string kOldGrub =
    "# If you change this file, run 'update-grub' afterwards.\n"
    "GRUB_DEFAULT=saved\nGRUB_TIMEOUT=1\nGRUB_DISTRIBUTOR=`lsb_release -i -s 2> /dev/null`\n"
    "GRUB_CMDLINE_LINUX_DEFAULT=\"console=tty0 console=ttyS0,115200\"\n";

const std::string kVersionPipeline =
    "bash -c ls /boot/vmlinuz-* 2>/dev/null | grep -v cloud | sort -V | tail -1 | "
    "sed 's|/boot/vmlinuz-||'";
const std::string kListPipeline =
    "bash -c dpkg -l | awk '/linux-(image|headers)-[0-9].*cloud/ {print $2}'";
const std::string kGrubInstall =
    "grub-install --target=x86_64-efi --efi-directory=/boot/efi --bootloader-id=debian --recheck";

// A dpkg -l listing with cloud kernels in several states, a meta-package and a normal kernel.
const std::string kDpkgListing = R"(cat <<'LIST'
Desired=Unknown/Install/Remove/Purge/Hold
| Status=Not/Inst/Conf-files/Unpacked/halF-conf/Half-inst/trig-aWait/Trig-pend
|/ Err?=(none)/Reinst-required (Status,Err: uppercase=bad)
||/ Name                               Version      Architecture Description
+++-==================================-============-============-==============================
ii  bash                               5.2.15-2+b2  amd64        GNU Bourne Again SHell
ii  linux-headers-6.1.0-18-cloud-amd64 6.1.76-1     amd64        Header files for Linux 6.1.0-18-cloud-amd64
ii  linux-image-6.1.0-18-amd64         6.1.76-1     amd64        Linux 6.1 for 64-bit PCs (signed)
hi  linux-image-6.1.0-18-cloud-amd64   6.1.76-1     amd64        Linux 6.1 for x86-64 cloud (signed)
ii  linux-image-cloud-amd64            6.1.76-1     amd64        Linux for x86-64 cloud (meta-package)
rc  linux-image-6.1.0-17-cloud-amd64   6.1.69-1     amd64        Linux 6.1 for x86-64 cloud (signed)
LIST
)";
const std::string kCloudPackages =
    "linux-headers-6.1.0-18-cloud-amd64 linux-image-6.1.0-18-cloud-amd64 "
    "linux-image-6.1.0-17-cloud-amd64";

// One start as compared here: the joined argument vector and DEBIAN_FRONTEND as it saw it.
using Start = std::pair<std::string, std::optional<std::string>>;

std::vector<Start> starts(const std::vector<sandbox::Invocation>& log) {
  std::vector<Start> out;
  for (const auto& inv : log) out.emplace_back(sandbox::joined(inv), inv.debianFrontend);
  return out;
}

// What the program printed from the swap question on.
std::string fromSwapQuestion(const std::string& out) {
  size_t at = out.find(kSwapQuestion);
  return at == std::string::npos ? "(no swap question) " + out : out.substr(at);
}

class SwapRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = sandbox::unavailableReason()) VPN_SKIP(*reason);
    sb.pppDevice(false);
    sb.osRelease(kDebian);
    sb.script("uname", "echo 6.1.0-18-cloud-amd64");
    sb.script("dpkg", kDpkgListing);
    sb.script("lsb_release", "echo Debian");
    sb.putFile("/etc/default/grub", kOldGrub, 0640);
    for (const char* k : {"6.1.0-9-amd64", "6.1.0-10-amd64", "6.1.0-18-cloud-amd64"}) {
      sb.putFile(std::string("/boot/vmlinuz-") + k, "");
    }
  }

  // The path curl was told to write the script to.
  static std::string scriptFile(const sandbox::RunResult& r) {
    for (const auto& inv : r.log) {
      if (inv.argv.size() == 5 && inv.argv[0] == "curl") return inv.argv[3];
    }
    return "";
  }

  sandbox::Sandbox sb;
};

struct FullSwapCase {
  std::string name;
  std::function<void(sandbox::Sandbox&)> setup;
  bool efi;
  bool reboot;
  std::string packages;       // image and headers
  std::string kernelVersion;  // empty: no initramfs update
  std::string cloudPackages;  // empty: nothing to remove
  std::string distributor;
  bool backupMade;
  bool lsbReleaseInstalled = true;  // a missing tool leaves no record
};

void PrintTo(const FullSwapCase& c, std::ostream* os) {
  *os << c.name;
}

class FullSwap : public SwapRun, public ::testing::WithParamInterface<FullSwapCase> {};

TEST_P(FullSwap, RunsTheFourStepsAndEndsTheProcess) {
  const FullSwapCase& c = GetParam();
  sb.efi(c.efi);
  // An inherited value must stay for every tool but the two that must not ask anything.
  sb.env("DEBIAN_FRONTEND=dialog");
  c.setup(sb);

  auto r = sb.run({}, std::string("y\ny\n") + (c.reboot ? "y\n" : "n\n"));
  EXPECT_EQ(r.exitStatus, 0) << r.err;

  const std::string y = "\033[33m", g = "\033[32m";
  std::string expected = kSwapQuestion +
                         "\n\033[31m⚠️  高危操作警告 ⚠️\033[0m\n"
                         "更换内核有可能会失败导致系统无法启动，请务必提前备份重要数据\n"
                         "确认继续？ [y/N]: " +
                         y + " [0/5] 配置软件源\n\033[34m 检测网络位置...\n" + g +
                         " 非 CN 网络环境\n使用官方源...\n" + y +
                         " 警告：软件源切换失败，继续使用当前源\n" + y +
                         " [1/5] 安装标准内核\n正在安装 " + c.packages + " ...\n";
  if (!c.kernelVersion.empty()) expected += "更新 initramfs: " + c.kernelVersion + "\n";
  expected +=
      g + " ✓ 标准内核安装完成: " + c.kernelVersion + "\n" + y + " [2/5] 卸载所有 Cloud 内核\n";
  if (c.cloudPackages.empty()) {
    expected += y + " 未找到 Cloud 内核包\n";
  } else {
    expected += "正在卸载以下包: [" + c.cloudPackages + "]\n" + g + " ✓ Cloud 内核清理流程结束\n";
  }
  expected += y + " [3/5] 配置 GRUB\n重新生成 GRUB 配置...\n";
  if (c.efi) expected += "更新 UEFI 引导...\n";
  expected += g + " ✓ GRUB 更新完成\n\n" + g +
              "内核切换操作完成！需要重启生效。\033[0m\n立即重启？ [y/N]: ";
  if (!c.reboot) expected += "请稍后手动重启。\n";
  EXPECT_EQ(fromSwapQuestion(r.out), expected);
  EXPECT_THAT(r.out, Not(HasSubstr(kDependencies)));

  const std::string file = scriptFile(r);
  EXPECT_THAT(file, StartsWith("/tmp/ChangeMirrors-"));
  const std::optional<std::string> dialog = "dialog", quiet = "noninteractive";
  std::vector<Start> log = {
      {"uname -r", dialog},
      {"apt-get update -qq", dialog},
      {"apt-get install -y -qq curl ca-certificates", dialog},
      {"curl -sSL -o " + file + " " + std::string(mirrorScriptSource.other.url), dialog},
      {"apt install -y --reinstall " + c.packages, quiet},
      {kVersionPipeline, dialog},
  };
  if (!c.kernelVersion.empty())
    log.push_back({"update-initramfs -u -k " + c.kernelVersion, dialog});
  log.insert(log.end(), {{"uname -r", dialog}, {kListPipeline, dialog}, {"dpkg -l", dialog}});
  if (!c.cloudPackages.empty()) {
    log.insert(log.end(), {{"apt-mark unhold " + c.cloudPackages, dialog},
                           {"apt purge -y " + c.cloudPackages, quiet},
                           {"apt autoremove -y --purge", dialog}});
  }
  if (c.backupMade) {
    log.push_back({"cp /etc/default/grub /root/grub_backup/grub.default.bak", dialog});
  }
  if (c.lsbReleaseInstalled) log.push_back({"lsb_release -i -s", dialog});
  log.insert(log.end(), {{"update-grub", dialog}, {"grub-set-default 0", dialog}});
  if (c.efi) log.push_back({kGrubInstall, dialog});
  if (c.reboot) log.push_back({"reboot", dialog});
  EXPECT_EQ(starts(r.log), log);

  auto grub = sb.file("/etc/default/grub");
  ASSERT_TRUE(grub);
  EXPECT_EQ(grub->text, "GRUB_DEFAULT=0\nGRUB_TIMEOUT=5\nGRUB_DISTRIBUTOR=" + c.distributor +
                            "\nGRUB_CMDLINE_LINUX_DEFAULT=\"quiet\"\nGRUB_CMDLINE_LINUX=\"\"\n"
                            "GRUB_DISABLE_OS_PROBER=true\n");
  EXPECT_EQ(grub->mode, 0640u) << "an existing file keeps its mode";
  auto dir = sb.file("/root/grub_backup");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->isDir);
  EXPECT_EQ(dir->mode, 0755u);
  if (c.backupMade) {
    auto backup = sb.file("/root/grub_backup/grub.default.bak");
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->text, kOldGrub);
  }
  EXPECT_FALSE(sb.file(file)) << "the script file is removed";
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, FullSwap,
    ::testing::Values(
        FullSwapCase{"DebianUefiRebootAccepted", [](auto&) {}, true, true,
                     "linux-image-amd64 linux-headers-amd64", "6.1.0-10-amd64", kCloudPackages,
                     "Debian", true},
        FullSwapCase{
            "UbuntuBiosRebootDeclinedNothingLeftToRemove",
            [](sandbox::Sandbox& s) {
              s.osRelease(kUbuntu);
              s.script("dpkg", "echo 'ii  linux-image-cloud-amd64 6.1.76-1 amd64 meta'");
              s.script("lsb_release", "echo Ubuntu");
              s.exec({"bash", "-c", "rm /boot/vmlinuz-6.1.0-9-amd64 /boot/vmlinuz-6.1.0-10-amd64"});
            },
            false, false, "linux-image-generic linux-headers-generic", "", "", "Ubuntu", true},
        FullSwapCase{"KaliWithoutLsbReleaseAndAStrayBackupFile",
                     [](sandbox::Sandbox& s) {
                       s.osRelease("ID=kali\nVERSION_ID=\"2024.1\"\n");
                       s.missing("lsb_release");
                       s.putFile("/root/grub_backup/notes.txt", "mine\n");
                     },
                     false, true, "linux-image-amd64 linux-headers-amd64", "6.1.0-10-amd64",
                     kCloudPackages, "Debian", false, false},
        FullSwapCase{"LsbReleasePrintingNothing",
                     [](sandbox::Sandbox& s) { s.script("lsb_release", "exit 0"); }, false, false,
                     "linux-image-amd64 linux-headers-amd64", "6.1.0-10-amd64", kCloudPackages, "",
                     true},
        FullSwapCase{"LsbReleaseFailing",
                     [](sandbox::Sandbox& s) { s.script("lsb_release", "echo Ubuntu; exit 1"); },
                     false, false, "linux-image-amd64 linux-headers-amd64", "6.1.0-10-amd64",
                     kCloudPackages, "Debian", true}),
    [](const auto& test) { return test.param.name; });

TEST_F(SwapRun, BackupOfTheFirstRunIsNeverOverwritten) {
  auto first = sb.run({}, "y\ny\nn\n");
  ASSERT_EQ(first.exitStatus, 0) << first.err;
  auto second = sb.run({}, "y\ny\nn\n");
  ASSERT_EQ(second.exitStatus, 0) << second.err;

  for (const auto& inv : second.log) EXPECT_NE(inv.argv[0], "cp") << sandbox::joined(inv);
  auto backup = sb.file("/root/grub_backup/grub.default.bak");
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->text, kOldGrub);
}

// Defaults that cannot be written (here a directory stands in their place) are said right
// after the GRUB step and fail the run; no reboot is offered, even with a yes waiting.
TEST_F(SwapRun, UnwritableDefaultsFailTheRunWithoutOfferingAReboot) {
  ASSERT_EQ(sb.exec({"rm", "/etc/default/grub"}).exitStatus, 0);
  sb.putDir("/etc/default/grub");
  auto r = sb.run({}, "y\ny\ny\n");
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\033[33m[提示]\033[0m 警告: 更新 /etc/default/grub 失败: "
                               "rename /etc/default/grub: Is a directory\n"
                               "重新生成 GRUB 配置...\n"));
  EXPECT_TRUE(
      r.out.ends_with("\033[32m ✓ GRUB 更新完成\n"
                      "\033[31m[错误]\033[0m 配置未完成，以下文件未能写入: [/etc/default/grub]\n"))
      << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("立即重启")));
  for (const auto& line : sandbox::joined(r.log)) EXPECT_THAT(line, Not(StartsWith("reboot")));
  auto grub = sb.file("/etc/default/grub");
  ASSERT_TRUE(grub && grub->isDir);
  EXPECT_TRUE(std::filesystem::is_empty(sb.hostPath("/etc/default/grub")));
}

TEST_F(SwapRun, MissingDefaultsAreWrittenAndTheCopyIsTriedAgainNextTime) {
  const std::string copy = "cp /etc/default/grub /root/grub_backup/grub.default.bak";
  ASSERT_EQ(sb.exec({"rm", "/etc/default/grub"}).exitStatus, 0);
  auto first = sb.run({}, "y\ny\nn\n");
  EXPECT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_THAT(sandbox::joined(first.log), ::testing::Contains(copy));
  EXPECT_FALSE(sb.file("/root/grub_backup/grub.default.bak"));
  auto grub = sb.file("/etc/default/grub");
  ASSERT_TRUE(grub);
  EXPECT_THAT(grub->text, StartsWith("GRUB_DEFAULT=0\n"));
  EXPECT_EQ(grub->mode, 0644u);

  // The failed copy left the directory empty, so the next run copies what the first wrote.
  auto second = sb.run({}, "y\ny\nn\n");
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_THAT(sandbox::joined(second.log), ::testing::Contains(copy));
  auto backup = sb.file("/root/grub_backup/grub.default.bak");
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->text, grub->text);
}

// update-grub sources the defaults as shell; the stand-in does the same and keeps what it
// found, so the test sees the name as the boot loader's scripts would.
TEST_F(SwapRun, DistributorWithShellCharactersStaysOneWord) {
  const std::string name = "Acme Linux $(touch /root/ran)";
  sb.script("lsb_release", R"(printf '%s\n' 'Acme Linux $(touch /root/ran)')");
  sb.script("update-grub",
            R"(. /etc/default/grub && printf '%s' "$GRUB_DISTRIBUTOR" > /root/seen)");

  auto r = sb.run({}, "y\ny\nn\n");
  EXPECT_EQ(r.exitStatus, 0) << r.err;

  auto grub = sb.file("/etc/default/grub");
  ASSERT_TRUE(grub);
  EXPECT_EQ(grub->text,
            "GRUB_DEFAULT=0\nGRUB_TIMEOUT=5\nGRUB_DISTRIBUTOR='Acme Linux $(touch /root/ran)'\n"
            "GRUB_CMDLINE_LINUX_DEFAULT=\"quiet\"\nGRUB_CMDLINE_LINUX=\"\"\n"
            "GRUB_DISABLE_OS_PROBER=true\n");
  auto seen = sb.file("/root/seen");
  ASSERT_TRUE(seen) << "update-grub could not source the defaults";
  EXPECT_EQ(seen->text, name);
  EXPECT_FALSE(sb.file("/root/ran")) << "the name ran as a command";
  EXPECT_THAT(r.out, HasSubstr("重新生成 GRUB 配置...\n\033[32m ✓ GRUB 更新完成\n"));
}

TEST_F(SwapRun, UnverifiedScriptNeverRuns) {
  const struct {
    const char* name;
    std::string curl;
  } cases[] = {
      {"digest differs", "printf 'touch /root/ran\\n' > \"$3\""},
      {"fetch fails", "printf 'touch /root/ran\\n' > \"$3\"; exit 22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sb.script("curl", c.curl);
    auto r = sb.run({}, "y\ny\nn\n");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("使用官方源...\n\033[33m 警告：软件源切换失败，继续使用当前源\n"
                                 "\033[33m [1/5] 安装标准内核\n"));

    const std::string file = scriptFile(r);
    ASSERT_THAT(file, StartsWith("/tmp/ChangeMirrors-"));
    EXPECT_EQ(file.size(), std::string("/tmp/ChangeMirrors-XXXXXX").size());
    for (const auto& inv : r.log) {
      EXPECT_THAT(sandbox::joined(inv), Not(HasSubstr("bash " + file)));
      EXPECT_NE(sandbox::joined(inv), "apt update -qq");
    }
    EXPECT_FALSE(sb.file("/root/ran"));
    EXPECT_FALSE(sb.file(file)) << "the script file is removed";
  }
}

struct EarlyCase {
  std::string name;
  std::function<void(sandbox::Sandbox&)> setup;
  std::string input;
  std::string swapOutput;            // after the swap question
  std::vector<std::string> swapLog;  // after "uname -r" of the swap offer; SCRIPT: the temp file
};

void PrintTo(const EarlyCase& c, std::ostream* os) {
  *os << c.name;
}

class EarlyReturn : public SwapRun, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(EarlyReturn, RunGoesOnWithThePackageInstallation) {
  const EarlyCase& c = GetParam();
  c.setup(sb);
  auto r = sb.run({}, c.input);

  std::string out = fromSwapQuestion(r.out);
  std::string swapPart = kSwapQuestion + c.swapOutput;
  ASSERT_THAT(out, StartsWith(swapPart));
  EXPECT_THAT(out.substr(swapPart.size()), HasSubstr(kDependencies));

  std::vector<std::string> log = sandbox::joined(r.log);
  const std::string file = scriptFile(r);
  for (auto& line : log) {
    if (!file.empty() && line.ends_with(file + " " + std::string(mirrorScriptSource.other.url))) {
      line.replace(line.find(file), file.size(), "SCRIPT");
    }
  }
  ASSERT_GE(log.size(), 1 + c.swapLog.size());
  EXPECT_EQ(log[0], "uname -r");
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 1 + c.swapLog.size()),
            c.swapLog);
  // Nothing of the later steps, whatever the installation runs afterwards.
  for (const auto& line : log) {
    for (const char* later : {"update-initramfs", "apt-mark", "apt purge", "update-grub",
                              "grub-set-default", "grub-install", "reboot", "cp /etc/default"}) {
      EXPECT_THAT(line, Not(StartsWith(later)));
    }
  }
  EXPECT_EQ(sb.file("/etc/default/grub")->text, kOldGrub);
  EXPECT_FALSE(sb.file("/root/grub_backup"));
}

const std::string kRefusal =
    "\033[31m[错误]\033[0m 错误: 内核切换功能仅支持 Debian/Ubuntu 系统 (当前检测为: ";

INSTANTIATE_TEST_SUITE_P(
    Kernel, EarlyReturn,
    ::testing::Values(
        EarlyCase{"IdInCapitals",
                  [](sandbox::Sandbox& s) { s.osRelease("ID=Debian\n"); },
                  "y\n",
                  kRefusal + "Debian)\n",
                  {}},
        EarlyCase{"Centos",
                  [](sandbox::Sandbox& s) { s.osRelease("ID=\"centos\"\n"); },
                  "y\n",
                  kRefusal + "centos)\n",
                  {}},
        EarlyCase{"NoOsRelease",
                  [](sandbox::Sandbox& s) { s.noOsRelease(); },
                  "y\n",
                  kRefusal + ")\n",
                  {}},
        EarlyCase{"ConfirmationDeclined",
                  [](auto&) {},
                  "y\n\n",
                  "\n\033[31m⚠️  高危操作警告 ⚠️\033[0m\n"
                  "更换内核有可能会失败导致系统无法启动，请务必提前备份重要数据\n"
                  "确认继续？ [y/N]: 操作已取消\n",
                  {}},
        EarlyCase{
            "StandardKernelNotInstalled",
            [](sandbox::Sandbox& s) {
              s.script("apt", "[ \"$1\" = install ] && exit 100; exit 0");
            },
            "y\ny\n",
            "\n\033[31m⚠️  高危操作警告 ⚠️\033[0m\n"
            "更换内核有可能会失败导致系统无法启动，请务必提前备份重要数据\n"
            "确认继续？ [y/N]: \033[33m [0/5] 配置软件源\n\033[34m 检测网络位置...\n"
            "\033[32m 非 CN 网络环境\n使用官方源...\n"
            "\033[33m 警告：软件源切换失败，继续使用当前源\n"
            "\033[33m [1/5] 安装标准内核\n正在安装 linux-image-amd64 linux-headers-amd64 ...\n"
            "\033[31m[错误]\033[0m 标准内核安装失败\n",
            {"apt-get update -qq", "apt-get install -y -qq curl ca-certificates",
             "curl -sSL -o SCRIPT " + std::string(mirrorScriptSource.other.url),
             "apt install -y --reinstall linux-image-amd64 linux-headers-amd64"}}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace kernel
