#include "vpn/services.h"

#include <vector>

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "host/files.h"

namespace vpn {

std::string chooseIpsecUnit() {
  if (host::runCommandOutput("systemctl", {"list-unit-files", "strongswan.service"}).failed()) {
    return "ipsec";
  }
  if (host::runCommandOutput("systemctl", {"list-unit-files", "ipsec.service"}).failed()) {
    return "strongswan";
  }
  return "ipsec";
}

void startVpnServices() {
  console::write("正在启动服务...\n");
  std::vector<std::string> vpnServices = {"ipsec", "xl2tpd", "pptpd"};
  vpnServices[0] = chooseIpsecUnit();
  // systemctl prints its own failures; a service that cannot start must not stop the others.
  host::bestEffort(host::runCommand("systemctl", {"daemon-reload"}));
  // sysctl -p has run already, but a missing or unreadable sysctl.conf must not leave
  // forwarding off.
  if (auto written = host::writeFile("/proc/sys/net/ipv4/ip_forward", "1\n", 0644);
      written.failed()) {
    console::print("{} 警告: 无法写入 ip_forward: {}\n", console::noticePrefix, written.error());
  }
  for (const auto& name : vpnServices) {
    host::bestEffort(host::runCommand("systemctl", {"enable", name}));
    host::bestEffort(host::runCommand("systemctl", {"restart", name}));
  }
}

}  // namespace vpn
