#include "vpn/install_vpn.h"

#include <algorithm>
#include <ctime>

#include "network/nftables.h"
#include "network/sysctl.h"
#include "vpn/accounts/names.h"
#include "vpn/client_dns.h"
#include "vpn/daemon_configs.h"
#include "vpn/dialogue.h"
#include "console/colors.h"
#include "console/output.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/member.h"
#include "vpn/fleet/members.h"
#include "vpn/ikev2/files.h"
#include "vpn/ikev2/plan.h"
#include "vpn/ikev2/texts.h"
#include "vpn/installation.h"
#include "vpn/services.h"

namespace vpn {

namespace {

// The answers as this server installs them: a member's L2TP key is the fleet's, so that a
// person's settings work on every server.
InstallAnswers placedAnswers(InstallAnswers a, const fleet::Place& place) {
  if (place.member && a.l2tpPSK != place.member->psk) {
    console::line(console::noticePrefix, "集群成员使用集群中心的 L2TP PSK");
    a.l2tpPSK = place.member->psk;
  }
  return a;
}

}  // namespace

InstalledRanges installVPN(const InstallOptions& options, console::ConfigWrites& writes) {
  const fleet::Place& place = options.place;
  const InstallAnswers a = placedAnswers(
      options.answers ? givenAnswers(*options.answers) : askInstallAnswers(), place);
  // What the operator is shown: an imported store's main passwords are the ones it holds.
  auto shown = [&place](InstallAnswers answers) {
    if (place.storeImported) answers.l2tpPassword = answers.pptpPassword = "(账号库中原来的密码)";
    return answers;
  };
  printAnswerSummary(shown(a));
  // A member is named as the certificate the hub issued it names.
  const Ikev2Plan ikev2 =
      planIkev2(options.ikev2, a, place.member ? place.member->ikev2Name : options.serverName,
                place.inFleet());
  DnsServers dns = options.dns.empty() ? installedDns() : options.dns;
  if (dns.empty()) dns = defaultDnsServers();
  const Accounts accounts = writeDaemonConfigs(a, ikev2, dns, place, writes);
  std::optional<Ikev2Certificates> certificates;
  if (ikev2.enabled && place.member) {
    const fleet::JoinFile& j = *place.member;
    installMemberIkev2Files({j.ikev2CaPem, j.ikev2CertPem, j.ikev2KeyPem}, writes);
    certificates = Ikev2Certificates::Kept;
  } else if (ikev2.enabled) {
    Ikev2FilesPlan files;
    for (const Account& account : accounts.list()) {
      // Only a name that is a plain folder name can have a folder of its own.
      if (account.protocol == Protocol::L2tp && account.name != a.l2tpUser &&
          !nameProblem(account.name)) {
        files.people.push_back(account.name);
      }
    }
    if (place.hub) {
      // The hub's people are the store's, not the files'.
      for (const std::string& name : fleet::storeIkev2People()) {
        if (std::find(files.people.begin(), files.people.end(), name) == files.people.end()) {
          files.people.push_back(name);
        }
      }
      files.others = fleet::ikev2Members();
      files.caKey = Ikev2CaKey::Kept;
    }
    certificates = installIkev2Files(a, ikev2, std::time(nullptr), files, writes);
  }
  network::setupSysctl(writes);
  std::optional<network::FleetFirewall> firewall;
  if (place.hub) firewall = fleet::hubFirewall();
  if (place.member) firewall = place.standby() ? fleet::standbyFirewall() : fleet::memberFirewall();
  network::setupNftables(a.l2tpPort, a.pptpPort, a.l2tpRange, a.pptpRange, ikev2.clientPool(),
                         firewall, writes);
  startVpnServices();
  if (place.member) {
    printMemberCompletionInfo(a, fleet::hubHost(*place.member));
  } else {
    printCompletionInfo(shown(a), place.hub);
  }
  if (certificates) printIkev2Info(a, ikev2, *certificates, place.member.has_value());
  return {a.l2tpRange, ikev2.clientPool()};
}

}  // namespace vpn
