#include "vpn/fleet/link.h"

#include <fmt/format.h>

#include "console/output.h"
#include "host/command.h"
#include "host/files.h"
#include "host/text.h"
#include "host/wireguard_keys.h"
#include "vpn/fleet/link_texts.h"
#include "vpn/fleet/promotion.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {
namespace {

// wg-quick rereads the peers of a running link without dropping it (wg syncconf), and starts
// one that is down. syncconf leaves the interface's address as it was, so a link whose address
// changed (an old hub that joins as the standby) is started again: from the old address its
// packets would match no peer's allowed address on the other side.
void bringUpLink(std::string_view before, std::string_view after) {
  const std::string unit(kLinkUnit);
  const bool moved = !before.empty() && linkInterfaceAddress(before) != linkInterfaceAddress(after);
  host::bestEffort(host::runCommand("systemctl", {"enable", unit}));
  host::bestEffort(host::runCommand("systemctl", {moved ? "restart" : "reload-or-restart", unit}));
}

void layLink(const std::string& conf, console::ConfigWrites& writes) {
  host::bestEffort(host::makeDirs("/etc/wireguard", 0700));
  const std::string before = host::readFile(std::string(kLinkConfPath)).valueOr("");
  if (writes.replace(std::string(kLinkConfPath), conf, 0600, host::ExistingMode::Forced)) {
    bringUpLink(before, conf);
  }
}

network::FleetFirewall firewall(std::string closedPorts) {
  return {std::string(kLinkInterface), fmt::format("{}.0/24", kLinkNet), std::move(closedPorts),
          fmt::format("{}-{}, {}", kPppAuthPort, kEapAcctPort, kDisconnectPort)};
}

}  // namespace

std::string hubLinkPublicKey() {
  const std::string key =
      linkPrivateKey(host::readFile(std::string(kLinkConfPath)).valueOr(""));
  return key.empty() ? "" : host::wireguardPublicKey(key).valueOr("");
}

std::string hubLinkAddress() {
  return linkInterfaceAddress(host::readFile(std::string(kLinkConfPath)).valueOr(""));
}

void setUpHubLink(const std::vector<Member>& members, console::ConfigWrites& writes) {
  const std::string path(kLinkConfPath);
  std::string key = linkPrivateKey(host::readFile(path).valueOr(""));
  if (key.empty()) {
    auto made = host::newWireguardKeys();
    if (made.failed()) {
      writes.recordFailure(path, made.error());
      return;
    }
    key = made->privateKey;
  }
  const auto old = retiredHub();
  const std::string retired = old ? retiredHubPeer(*old) : "";
  layLink(hubLinkConf(key, members, hubLinkAddress()) + retired, writes);
}

void setUpMemberLink(const JoinFile& j, console::ConfigWrites& writes) {
  layLink(memberLinkConf(j), writes);
}

void setUpStandbyLink(const JoinFile& j, const std::vector<Member>& members,
                      console::ConfigWrites& writes) {
  layLink(standbyLinkConf(j, members), writes);
}

network::FleetFirewall hubFirewall() {
  return firewall(fmt::format("{}-{}", kPppAuthPort, kEapAcctPort));
}

network::FleetFirewall standbyFirewall() {
  return firewall(fmt::format("{}-{}, {}", kPppAuthPort, kEapAcctPort, kDisconnectPort));
}

network::FleetFirewall memberFirewall() {
  return firewall(std::to_string(kDisconnectPort));
}

}  // namespace vpn::fleet
