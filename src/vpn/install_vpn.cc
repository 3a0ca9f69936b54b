#include "vpn/install_vpn.h"

#include "network/nftables.h"
#include "network/sysctl.h"
#include "vpn/daemon_configs.h"
#include "vpn/dialogue.h"
#include "vpn/services.h"

namespace vpn {

std::string installVPN(console::ConfigWrites& writes) {
  InstallAnswers a = askInstallAnswers();
  printAnswerSummary(a);
  writeDaemonConfigs(a, writes);
  network::setupSysctl(writes);
  network::setupNftables(a.l2tpPort, a.pptpPort, a.l2tpRange, a.pptpRange, writes);
  startVpnServices();
  printCompletionInfo(a);
  return a.l2tpRange;
}

}  // namespace vpn
