#include "app/run.h"

#include <cstdlib>
#include <unistd.h>

#include "console/colors.h"
#include "console/output.h"
#include "console/prompt.h"
#include "divert/singbox_firewall.h"
#include "divert/uninstall_service.h"
#include "host/command.h"
#include "host/file_lock.h"
#include "host/os_info.h"
#include "host/probes.h"
#include "kernel/cloud_kernel.h"
#include "kernel/swap.h"
#include "vpn/dependencies.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/hub_messages.h"
#include "vpn/fleet/standby.h"
#include "vpn/fleet/member.h"
#include "vpn/fleet/members.h"
#include "vpn/fleet/place.h"
#include "vpn/fleet/promotion.h"
#include "vpn/fleet/renewal.h"
#include "vpn/install_vpn.h"
#include "vpn/move/move.h"
#include "vpn/people/commands.h"

namespace app {
namespace {

using console::errorPrefix;
using console::noticePrefix;

constexpr const char* kClearScreen = "\033[H\033[2J";
constexpr const char* kLockPath = "/run/vpn-installer.lock";
// Long enough for another command to finish its few file writes.
constexpr std::chrono::seconds kLockWait{5};
constexpr const char* kDefaultPort = "12345";

std::string askDiversionPort(std::string_view question) {
  console::line(noticePrefix, question);
  return console::readInput("(默认: 12345)", kDefaultPort);
}

void printBanner() {
  const std::string rule(63, '#');
  console::print("{}{}{}\n", console::colorGreen, rule, console::colorReset);
  console::print("{}# L2TP/IPSec & PPTP VPN 一键安装脚本                        #{}\n",
                 console::colorGreen, console::colorReset);
  console::print("{}{}{}\n", console::colorGreen, rule, console::colorReset);
  console::write("\n");
}

// Without /dev/ppp the daemons cannot work; the only way on is a standard kernel.
void offerKernelSwap(console::ConfigWrites& writes) {
  console::line(errorPrefix, "警告: 未检测到 /dev/ppp 设备，当前内核可能不支持 PPP。");
  std::string release = host::runCommandOutput("uname", {"-r"}).valueOr("");
  console::print("{} 当前内核版本: {}\n", noticePrefix, release);
  if (!console::askYesNo("是否尝试切换到标准内核 (将卸载Cloud内核并重置GRUB)?")) {
    console::fatal("用户取消操作，无法继续安装 VPN。");
  }
  kernel::performKernelSwap(writes);
}

// What the new server takes over, before the installation: the IKEv2 certificate can follow a
// DNS name only.
void announceImport(const vpn::move::MoveFile& m) {
  console::print("{} 按导出文件安装: 原来的设置、全部账号{}\n", console::infoPrefix,
                 m.ikev2 ? "和 IKEv2 证书" : "");
  if (m.ikev2 && !m.named) {
    console::line(noticePrefix,
                  "警告: 导出的 IKEv2 证书写的是旧服务器的地址 " + m.ikev2Id +
                      "。CA 的私钥从不保存，新服务器的地址不同时只能生成新的 CA: 每台 IKEv2 "
                      "设备都要重新导入 /root/vpn-clients 中的新文件。用 -name 安装可以避免这一点");
  }
}

// The installation, and what it takes over: a join file, an export. What cannot be done stops
// the run before any change.
int install(const Flags& flags, const vpn::fleet::Place& here) {
  std::optional<vpn::fleet::JoinFile> join;
  if (flags.join) join = vpn::fleet::readJoinFile(*flags.join);
  const std::optional<vpn::fleet::JoinFile>& joined = join ? join : here.member;
  // A member's IKEv2 is the fleet's: on with the certificate the hub issued it, else off.
  if (joined && flags.ikev2 && !joined->hasIkev2()) {
    console::fatal("集群中心没有为成员 " + joined->name +
                   " 签发 IKEv2 证书: 中心用 -ikev2 安装后，请在中心上重新 -addserver");
  }
  if (join && join->standby) {
    if (auto problem = vpn::fleet::standbyReleaseProblem(join->standby->pgMajor,
                                                         host::getOSInfo().versionId)) {
      console::fatal(*problem + "; 本服务器没有任何改变");
    }
  }
  if (join) vpn::fleet::checkCanJoin(here, *join);
  // An import is an installation with the old server's answers, files and choices.
  std::optional<vpn::move::MoveFile> moved;
  if (flags.importFile) {
    moved = vpn::move::readMoveFile(*flags.importFile);
    vpn::move::checkCanImport(*moved, here);
  }
  std::optional<vpn::fleet::StoreSetting> store;
  if (flags.store) {
    if (!flags.hub && !here.hub) console::fatal("-store 只用于集群中心: 请与 -hub 一起使用");
    const char* password = std::getenv("PGPASSWORD");
    auto asked = vpn::fleet::storeFromFlag(*flags.store, password ? password : "");
    if (asked.failed()) console::fatal("-store: " + asked.error());
    store = std::move(asked).value();
  }
  const vpn::fleet::Place place =
      vpn::fleet::askedPlace(here, flags.hub, join, moved && moved->hub, store);
  const bool ikev2 = place.member ? place.member->hasIkev2() : moved ? moved->ikev2 : flags.ikev2;

  console::write(kClearScreen);
  printBanner();

  if (host::dirExists("/proc/vz")) {
    console::fatal("警告: 你的VPS基于OpenVZ，内核可能不支持IPSec。L2TP安装已取消。");
  }
  // One record for the whole run: the kernel swap's files and the installation's.
  console::ConfigWrites writes;
  if (!host::fileExists("/dev/ppp")) {
    offerKernelSwap(writes);
  } else if (kernel::checkCloudKernel().runningCloudKernel) {
    console::line(noticePrefix,
                  "提示: 检测到当前运行在 Cloud 内核上，但 /dev/ppp 存在，可以继续。");
    console::write("如果安装后无法连接，建议重新运行脚本并选择切换内核。\n");
  }

  host::OSInfo os = host::getOSInfo();
  vpn::installDependencies(os.id, os.versionId, ikev2,
                           place.hub || place.standby() ? vpn::FleetPackages::Hub
                           : place.member ? vpn::FleetPackages::Member
                                          : vpn::FleetPackages::None);
  vpn::InstallOptions options{.ikev2 = ikev2,
                              .serverName = flags.name.value_or(""),
                              .dns = flags.dnsServers,
                              .place = place,
                              .answers = std::nullopt};
  if (moved) {
    announceImport(*moved);
    vpn::move::restoreFiles(*moved, writes);
    options.serverName = moved->named ? moved->ikev2Id : "";
    options.dns = moved->dns;
    options.answers = vpn::move::importedAnswers(*moved);
  }
  vpn::InstalledRanges ranges = vpn::installVPN(options, writes);
  if (flags.out || (moved && !moved->divertPort.empty())) {
    const std::string port = moved ? moved->divertPort : askDiversionPort("请输入透明代理分流端口:");
    divert::configureSingboxFirewall(ranges.l2tpRange, port, ranges.ikev2Pool);
  }
  // The daemons would go on with the old files while the closing block shows the new
  // credentials: the run must not look like a success.
  if (!writes.complete()) {
    console::configurationIncomplete(writes.unwritten());
    return 1;
  }
  return 0;
}

}  // namespace

int run(const Flags& flags) {
  if (::geteuid() != 0) console::fatal("错误: 必须使用 root 权限运行此脚本");
  // Where this server stands, once for the whole run.
  const vpn::fleet::Place here = vpn::fleet::placeOnDisk();

  // Listing reads files that are only ever replaced whole, so it needs no lock.
  if (flags.users) return vpn::listUsers(here);
  // Runs inside FreeRADIUS's start, which an installation run holding the lock may be waiting
  // for: it takes no lock, and writes one file of its own.
  if (flags.fence) return vpn::fleet::fenceHub(here);
  // The hub's timer: ends sessions and changes no file, so it waits for no installation run.
  if (flags.enforcelimits) return vpn::enforceLimits(here);
  // Ends sessions and changes no file: the hub's request must not wait for a lock.
  if (flags.endsessions && !vpn::fleet::hubRequestChanges()) return vpn::endSessionsForHub(here);
  // One run at a time changes the files: two would interleave, and one would lose the other's
  // accounts. The lock goes with the process, however it ends.
  auto lock = host::lockFile(kLockPath, kLockWait);
  if (lock.failed()) {
    console::fatal("另一个 vpn-installer 正在运行 (" + lock.error() + ")，请等它结束后再试");
  }
  if (vpn::fleet::replacedHub() && !flags.join) {
    vpn::fleet::fenceHub(here);
    return 1;
  }
  if (flags.promote) return vpn::fleet::promoteStandby(here);
  if (flags.adduser) return vpn::addUser(*flags.adduser, here, flags.limits);
  if (flags.limit) return vpn::changeLimits(*flags.limit, flags.limits, here);
  if (flags.deluser) return vpn::deleteUser(*flags.deluser, here);
  if (flags.passwd) return vpn::changePassword(*flags.passwd, here);
  if (flags.addserver) return vpn::fleet::addServer(*flags.addserver, here, flags.standby);
  if (flags.removeserver) return vpn::fleet::removeServer(*flags.removeserver, here);
  if (flags.exportFile) return vpn::move::exportServer(*flags.exportFile, here);
  if (flags.endsessions) return vpn::fleet::takeHubChange(here);
  if (flags.renewservers) return vpn::fleet::renewMemberCertificates();
  if (flags.rm) {
    std::string port = askDiversionPort("请输入配置时使用的透明代理分流端口:");
    divert::uninstallService(port);
    return 0;
  }
  return install(flags, here);
}

}  // namespace app
