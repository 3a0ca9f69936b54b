#include "network/sysctl.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "host/files.h"

namespace network {

const Settings& kernelSettings() {
  static const Settings settings = {
      {"net.ipv4.ip_forward", "1"},
      {"net.ipv4.conf.all.send_redirects", "0"},
      {"net.ipv4.conf.default.send_redirects", "0"},
      {"net.ipv4.conf.all.accept_redirects", "0"},
      {"net.ipv4.conf.default.accept_redirects", "0"},
  };
  return settings;
}

std::string kernelSettingsDropIn() {
  std::string text =
      "# Written by vpn-installer: forwarding for the VPN clients, no ICMP redirects.\n"
      "# Read at every boot; /etc/sysctl.conf, where it is still read, comes later.\n";
  for (const auto& [key, value] : kernelSettings()) text += key + " = " + value + "\n";
  return text;
}

namespace {

void warnSysctlFailure(const std::string& error) {
  console::print("{} 警告: 更新 sysctl.conf 失败: {}\n", console::noticePrefix, error);
}

}  // namespace

void setupSysctl() {
  console::line(console::noticePrefix, "正在配置 Sysctl 参数...");
  if (auto merged = updateConfigFile("/etc/sysctl.conf", kernelSettings(), " = ");
      merged.failed()) {
    warnSysctlFailure(merged.error());
  }
  // A directory that cannot be made shows in the write's own error.
  (void)host::makeDirs(kSysctlDropInDir, 0755);
  if (auto written = host::replaceFile(kSysctlDropInPath, kernelSettingsDropIn(), 0644);
      written.failed()) {
    warnSysctlFailure(written.error());
  }
  (void)host::runCommand("sysctl", {"-p"});
}

}  // namespace network
