#include "vpn/dependencies.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"

namespace vpn {
namespace {

// A metapackage on a fresh system installs the first alternative of each dependency. On
// Debian 13 that makes `strongswan` bring charon-systemd, whose unit reads only swanctl's
// configuration; the starter and its charon read /etc/ipsec.conf on every apt release.
// iptables is not pulled in by nftables everywhere, and the diversion rules need it.
constexpr std::string_view kAptPackages =
    "curl xl2tpd strongswan strongswan-starter strongswan-charon pptpd nftables iptables";
constexpr std::string_view kOtherPackages = "curl xl2tpd strongswan pptpd nftables iptables";

struct Distribution {
  std::string_view id;
  std::string_view updateCommand;
  std::string_view installCommand;
  std::string_view packages;
};

constexpr Distribution kDistributions[] = {
    {"debian", "apt update -y -q", "apt install -y -q", kAptPackages},
    {"ubuntu", "apt update -y -q", "apt install -y -q", kAptPackages},
    {"kali", "apt update -y -q", "apt install -y -q", kAptPackages},
    {"alpine", "apk update -f -q", "apk add -f -q", kOtherPackages},
    {"centos", "yum update -y -q", "yum install -y -q", kOtherPackages},
    {"rocky", "dnf update -y -q", "dnf install -y -q", kOtherPackages},
    {"fedora", "dnf update -y -q", "dnf install -y -q", kOtherPackages},
    {"oracle", "dnf update -y -q", "dnf install -y -q", kOtherPackages},
    {"almalinux", "dnf update -y -q", "dnf install -y -q", kOtherPackages},
};

}  // namespace

std::optional<PackageCommands> packageCommandsFor(std::string_view id) {
  for (const auto& d : kDistributions) {
    if (d.id == id) {
      return PackageCommands{std::string(d.updateCommand), std::string(d.installCommand),
                             std::string(d.packages)};
    }
  }
  return std::nullopt;
}

std::string installLine(const PackageCommands& commands) {
  return commands.installCommand + " " + commands.packages + " ppp";
}

void installDependencies(const std::string& id, const std::string& /*versionId*/) {
  console::print("{} 正在检查并安装依赖...{}\n", console::noticePrefix, console::colorReset);
  auto commands = packageCommandsFor(id);
  if (!commands) console::fatal("不支持的操作系统: " + id);

  if (host::runCommand("bash", {"-c", commands->updateCommand}).failed()) {
    console::line(console::noticePrefix, "警告: 系统更新失败，尝试继续安装...");
  }
  console::line(console::noticePrefix, "正在安装依赖...");
  if (host::runCommand("bash", {"-c", installLine(*commands)}).failed()) {
    console::fatal("错误: 依赖安装失败，脚本退出。");
  }
}

}  // namespace vpn
