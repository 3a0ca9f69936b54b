#include "network/nftables.h"

#include "host/command.h"
#include "host/probes.h"

namespace network {
namespace {

constexpr const char* kBackupPath = "/etc/nftables.conf.bak";

std::string findEgressInterface() {
  auto route = host::runCommandOutput("ip", {"route", "get", "8.8.8.8"});
  std::string name = route.failed() ? "" : egressInterfaceFrom(*route);
  return name.empty() ? "eth0" : name;
}

}  // namespace

void setupNftables(const std::string& l2tpPort, const std::string& pptpPort,
                   const std::string& l2tpRange, const std::string& pptpRange,
                   const std::optional<std::string>& ikev2Pool,
                   const std::optional<FleetFirewall>& fleet, console::ConfigWrites& writes) {
  // Only the first installation's copy is kept: later ones would back up our own ruleset.
  // cp prints its own complaint; the ruleset is written either way.
  if (host::fileExists(kRulesetPath) && !host::fileExists(kBackupPath)) {
    host::bestEffort(host::runCommand("cp", {kRulesetPath, kBackupPath}));
  }
  const std::string ruleset =
      nftablesRuleset(l2tpPort, pptpPort, l2tpRange, pptpRange, findEgressInterface(), ikev2Pool,
                      fleet);
  // Whole or not at all: half a ruleset would mean no NAT after the next boot.
  writes.replace(kRulesetPath, ruleset, 0755);
  // systemctl shows its own errors; a ruleset nft refuses shows there too.
  host::bestEffort(host::runCommand("systemctl", {"daemon-reload"}));
  host::bestEffort(host::runCommand("systemctl", {"enable", "nftables"}));
  host::bestEffort(host::runCommand("systemctl", {"restart", "nftables"}));
}

}  // namespace network
