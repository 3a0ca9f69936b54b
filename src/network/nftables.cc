#include "network/nftables.h"

#include "host/command.h"
#include "host/files.h"
#include "host/probes.h"

namespace network {
namespace {

constexpr const char* kRulesetPath = "/etc/nftables.conf";
constexpr const char* kBackupPath = "/etc/nftables.conf.bak";

std::string findEgressInterface() {
  host::CommandOutput route = host::runCommandOutput("ip", {"route", "get", "8.8.8.8"});
  std::string name = route.failed() ? "" : egressInterfaceFrom(route.text);
  return name.empty() ? "eth0" : name;
}

}  // namespace

void setupNftables(const std::string& l2tpPort, const std::string& pptpPort,
                   const std::string& l2tpRange, const std::string& pptpRange) {
  // Only the first installation's copy is kept: later ones would back up our own ruleset.
  if (host::fileExists(kRulesetPath) && !host::fileExists(kBackupPath)) {
    (void)host::runCommand("cp", {kRulesetPath, kBackupPath});
  }
  const std::string ruleset =
      nftablesRuleset(l2tpPort, pptpPort, l2tpRange, pptpRange, findEgressInterface());
  (void)host::writeFile(kRulesetPath, ruleset, 0755);
  (void)host::runCommand("systemctl", {"daemon-reload"});
  (void)host::runCommand("systemctl", {"enable", "nftables"});
  (void)host::runCommand("systemctl", {"restart", "nftables"});
}

}  // namespace network
