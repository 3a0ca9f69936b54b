#include "vpn/dependencies.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"

namespace vpn {
namespace {

struct Distribution {
  std::string_view id;
  std::string_view updateCommand;
  std::string_view installCommand;
};

constexpr Distribution kDistributions[] = {
    {"debian", "apt update -y -q", "apt install -y -q"},
    {"ubuntu", "apt update -y -q", "apt install -y -q"},
    {"kali", "apt update -y -q", "apt install -y -q"},
    {"alpine", "apk update -f -q", "apk add -f -q"},
    {"centos", "yum update -y -q", "yum install -y -q"},
    {"rocky", "dnf update -y -q", "dnf install -y -q"},
    {"fedora", "dnf update -y -q", "dnf install -y -q"},
    {"oracle", "dnf update -y -q", "dnf install -y -q"},
    {"almalinux", "dnf update -y -q", "dnf install -y -q"},
};

// iptables is not pulled in by nftables everywhere, and the diversion rules need it.
constexpr std::string_view vpnPackages[] = {"curl",  "xl2tpd",   "strongswan",
                                            "pptpd", "nftables", "iptables"};

}  // namespace

std::optional<PackageCommands> packageCommandsFor(std::string_view id) {
  for (const auto& d : kDistributions) {
    if (d.id == id) {
      return PackageCommands{std::string(d.updateCommand), std::string(d.installCommand)};
    }
  }
  return std::nullopt;
}

std::string installLine(const PackageCommands& commands) {
  std::string names;
  for (std::string_view name : vpnPackages) {
    if (!names.empty()) names += ' ';
    names += name;
  }
  return commands.installCommand + " " + names + " ppp";
}

void installDependencies(const std::string& id, const std::string& /*versionId*/) {
  console::print("{} 正在检查并安装依赖...{}\n", console::noticePrefix, console::colorReset);
  auto commands = packageCommandsFor(id);
  if (!commands) console::fatal("不支持的操作系统: " + id);

  if (host::runCommand("bash", {"-c", commands->updateCommand})) {
    console::line(console::noticePrefix, "警告: 系统更新失败，尝试继续安装...");
  }
  console::line(console::noticePrefix, "正在安装依赖...");
  if (host::runCommand("bash", {"-c", installLine(*commands)})) {
    console::fatal("错误: 依赖安装失败，脚本退出。");
  }
}

}  // namespace vpn
