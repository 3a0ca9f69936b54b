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

void setupSysctl(console::ConfigWrites& writes) {
  console::line(console::noticePrefix, "正在配置 Sysctl 参数...");
  // Only warned about: the drop-in holds the same settings, and it is what boots read.
  if (auto merged = updateConfigFile("/etc/sysctl.conf", kernelSettings(), " = ");
      merged.failed()) {
    console::updateFailed("sysctl.conf", merged.error());
  }
  // A directory that cannot be made shows in the write's own error.
  host::bestEffort(host::makeDirs(kSysctlDropInDir, 0755));
  writes.replace(kSysctlDropInPath, kernelSettingsDropIn(), 0644);
  // The tool prints its own complaints; the drop-in still applies at the next boot.
  host::bestEffort(host::runCommand("sysctl", {"-p"}));
}

}  // namespace network
