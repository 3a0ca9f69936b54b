#include "vpn/install_vpn.h"

#include "network/nftables.h"
#include "network/sysctl.h"
#include "vpn/daemon_configs.h"
#include "vpn/dialogue.h"
#include "vpn/services.h"

namespace vpn {

std::string installVPN() {
  InstallAnswers a = askInstallAnswers();
  printAnswerSummary(a);
  writeDaemonConfigs(a);
  network::setupSysctl();
  network::setupNftables(a.l2tpPort, a.pptpPort, a.l2tpRange, a.pptpRange);
  startVpnServices();
  printCompletionInfo(a);
  return a.l2tpRange;
}

}  // namespace vpn
