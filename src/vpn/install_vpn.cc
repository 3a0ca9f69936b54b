#include "vpn/install_vpn.h"

#include <ctime>

#include "network/nftables.h"
#include "network/sysctl.h"
#include "vpn/accounts/names.h"
#include "vpn/client_dns.h"
#include "vpn/daemon_configs.h"
#include "vpn/dialogue.h"
#include "vpn/fleet/hub.h"
#include "vpn/ikev2/files.h"
#include "vpn/ikev2/plan.h"
#include "vpn/ikev2/texts.h"
#include "vpn/installation.h"
#include "vpn/services.h"

namespace vpn {

InstalledRanges installVPN(const InstallOptions& options, console::ConfigWrites& writes) {
  InstallAnswers a = askInstallAnswers();
  printAnswerSummary(a);
  const bool hub = options.hub || fleet::isHub();
  Ikev2Plan ikev2 = planIkev2(options.ikev2, a, options.serverName);
  ikev2.viaRadius = hub;
  DnsServers dns = options.dns.empty() ? installedDns() : options.dns;
  if (dns.empty()) dns = defaultDnsServers();
  const Accounts accounts = writeDaemonConfigs(a, ikev2, dns, hub, writes);
  std::optional<Ikev2Certificates> certificates;
  if (ikev2.enabled) {
    std::vector<std::string> people;
    for (const Account& account : accounts.list()) {
      // Only a name that is a plain folder name can have a folder of its own.
      if (account.protocol == Protocol::L2tp && account.name != a.l2tpUser &&
          !nameProblem(account.name)) {
        people.push_back(account.name);
      }
    }
    certificates = installIkev2Files(a, ikev2, std::time(nullptr), people, writes);
  }
  network::setupSysctl(writes);
  network::setupNftables(a.l2tpPort, a.pptpPort, a.l2tpRange, a.pptpRange, ikev2.clientPool(),
                         writes);
  startVpnServices();
  printCompletionInfo(a);
  if (certificates) printIkev2Info(a, ikev2, *certificates);
  return {a.l2tpRange, ikev2.clientPool()};
}

}  // namespace vpn
