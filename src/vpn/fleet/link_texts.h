#pragma once

// The fleet's WireGuard link as wg-quick reads it, on the hub and on a member, and the order
// at boot that FreeRADIUS needs on the hub. No I/O.

#include <string>
#include <string_view>
#include <vector>

#include "vpn/fleet/join_file.h"
#include "vpn/fleet/members_file.h"

namespace vpn::fleet {

// The hub's end: it listens, and knows each member by key, at its one address.
std::string hubLinkConf(std::string_view privateKey, const std::vector<Member>& members);
// A member's end: it knows the hub (and the fleet's standby hub, when it has one) and keeps
// the way open through NAT, so that the hub's disconnect requests reach it.
std::string memberLinkConf(const JoinFile& j);
// The standby hub's end: a member's way to the hub, and it listens for the members, each known
// by key at its one address, as the hub does.
std::string standbyLinkConf(const JoinFile& j, const std::vector<Member>& members);
// The "PrivateKey" of a link file; empty when it has none.
std::string linkPrivateKey(std::string_view conf);
// The hub's address of the "Endpoint" of a member's link file; empty when it has none.
std::string linkEndpointHost(std::string_view conf);

// The authorized_keys line on a member that lets the hub's key run one command: the member's
// program ending a person's sessions, asked from the hub's link address only.
std::string hubKeyLine(std::string_view hubSshKey);
// `authorizedKeys` with the hub's line in place of any earlier one, the operator's own kept.
std::string withHubKeyLine(std::string_view authorizedKeys, std::string_view line);

// `hosts` (/etc/hosts) with the line that names the hub's link address kHubHostName in place of
// any earlier one, every other line kept.
std::string withHubHostLine(std::string_view hosts);

// The hub's timer that renews the members' IKEv2 certificates every day, and the service it
// starts: the program at `program` with -renewservers, once the link is up. A day it missed
// (the hub was off) runs at the next boot.
inline constexpr std::string_view kRenewalUnit = "vpn-installer-renew";
std::string renewalServiceUnit(std::string_view program);
std::string renewalTimerUnit();

// A systemd drop-in for FreeRADIUS: it listens on the hub's link address, so the link must be
// up first, also at boot.
std::string radiusAfterLinkDropIn();

}  // namespace vpn::fleet
