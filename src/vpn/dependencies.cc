#include "vpn/dependencies.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "vpn/package_lists.h"

namespace vpn {
namespace {

struct Distribution {
  std::string_view id;
  std::string_view updateCommand;
  std::string_view installCommand;
  std::string_view packages;
  std::string_view ikev2Packages;  // empty: the plugins are not packaged apart, or not known
  std::string_view hubPackages = "";
  std::string_view linkPackages = "";
};

constexpr Distribution kDistributions[] = {
    {"debian", "apt update -y -q", "apt install -y -q", kAptPackages, kAptIkev2Packages,
     kAptHubPackages, kAptLinkPackages},
    {"ubuntu", "apt update -y -q", "apt install -y -q", kAptPackages, kAptIkev2Packages,
     kAptHubPackages, kAptLinkPackages},
    {"kali", "apt update -y -q", "apt install -y -q", kAptPackages, kAptIkev2Packages,
     kAptHubPackages, kAptLinkPackages},
    {"alpine", "apk update -f -q", "apk add -f -q", kOtherPackages, ""},
    {"centos", "yum update -y -q", "yum install -y -q", kOtherPackages, ""},
    {"rocky", "dnf update -y -q", "dnf install -y -q", kOtherPackages, ""},
    {"fedora", "dnf update -y -q", "dnf install -y -q", kOtherPackages, ""},
    {"oracle", "dnf update -y -q", "dnf install -y -q", kOtherPackages, ""},
    {"almalinux", "dnf update -y -q", "dnf install -y -q", kOtherPackages, ""},
};

}  // namespace

std::optional<PackageCommands> packageCommandsFor(std::string_view id) {
  for (const auto& d : kDistributions) {
    if (d.id == id) {
      return PackageCommands{std::string(d.updateCommand), std::string(d.installCommand),
                             std::string(d.packages), std::string(d.ikev2Packages),
                             std::string(d.hubPackages), std::string(d.linkPackages)};
    }
  }
  return std::nullopt;
}

std::string installLine(const PackageCommands& commands, bool ikev2, FleetPackages fleet) {
  std::string line = commands.installCommand + " " + commands.packages + " ppp";
  if (ikev2 && !commands.ikev2Packages.empty()) line += " " + commands.ikev2Packages;
  if (fleet == FleetPackages::Hub) line += " " + commands.hubPackages;
  if (fleet == FleetPackages::Member) line += " " + commands.linkPackages;
  return line;
}

void installDependencies(const std::string& id, const std::string& /*versionId*/, bool ikev2,
                         FleetPackages fleet) {
  console::print("{} 正在检查并安装依赖...{}\n", console::noticePrefix, console::colorReset);
  auto commands = packageCommandsFor(id);
  if (!commands) console::fatal("不支持的操作系统: " + id);
  if (fleet != FleetPackages::None && commands->hubPackages.empty()) {
    console::fatal("集群 (-hub, -join) 只支持 Debian 和 Ubuntu: " + id);
  }

  if (host::runCommand("bash", {"-c", commands->updateCommand}).failed()) {
    console::line(console::noticePrefix, "警告: 系统更新失败，尝试继续安装...");
  }
  console::line(console::noticePrefix, "正在安装依赖...");
  if (host::runCommand("bash", {"-c", installLine(*commands, ikev2, fleet)}).failed()) {
    console::fatal("错误: 依赖安装失败，脚本退出。");
  }
}

}  // namespace vpn
