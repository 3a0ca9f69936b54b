#pragma once

// The fleet's WireGuard link as wg-quick reads it, on the hub and on a member, and the order
// at boot that FreeRADIUS needs on the hub. No I/O.

#include <string>
#include <string_view>
#include <vector>

#include "vpn/fleet/join_file.h"
#include "vpn/fleet/members_file.h"

namespace vpn::fleet {

// The hub's end, at `address`: it listens, and knows each member by key, at its one address.
std::string hubLinkConf(std::string_view privateKey, const std::vector<Member>& members,
                        std::string_view address = kFirstHubAddress);
// A member's end: it knows the hub (and the fleet's standby hub, when it has one) and keeps
// the way open through NAT, so that the hub's disconnect requests reach it.
std::string memberLinkConf(const JoinFile& j);
// The standby hub's end: a member's way to the hub, and it listens for the members, each known
// by key at its one address, as the hub does.
std::string standbyLinkConf(const JoinFile& j, const std::vector<Member>& members);
// The link address of a link file's "Address" (a member's, or the first hub's when it has
// none of them).
std::string linkInterfaceAddress(std::string_view conf);
// The "PrivateKey" of a link file; empty when it has none.
std::string linkPrivateKey(std::string_view conf);
// The hub's address of the "Endpoint" of a member's link file; empty when it has none.
std::string linkEndpointHost(std::string_view conf);

// The authorized_keys line on a member that lets the hub's key run one command: the member's
// program ending a person's sessions, asked from the hub's link address only (and the
// standby's, which holds the key to take over with).
std::string hubKeyLine(const JoinFile& j);
// `authorizedKeys` with the hub's line in place of any earlier one, the operator's own kept.
std::string withHubKeyLine(std::string_view authorizedKeys, std::string_view line);

// `hosts` (/etc/hosts) with the line that names the hub's link address kHubHostName in place of
// any earlier one, every other line kept.
std::string withHubHostLine(std::string_view hosts, std::string_view hubAddress = kFirstHubAddress);

// The hub's timer that renews the members' IKEv2 certificates every day, and the service it
// starts: the program at `program` with -renewservers, once the link is up. A day it missed
// (the hub was off) runs at the next boot.
inline constexpr std::string_view kRenewalUnit = "vpn-installer-renew";
std::string renewalServiceUnit(std::string_view program);
std::string renewalTimerUnit();

// The hub's timer that asks, every half minute from boot, whether its standby was promoted
// (the program at `program` with -fence), and the service it starts.
inline constexpr std::string_view kFenceUnit = "vpn-installer-fence";
std::string fenceServiceUnit(std::string_view program);
std::string fenceTimerUnit();

// A systemd drop-in for FreeRADIUS: it listens on the hub's link address, so the link must be
// up first, also at boot. With `fence` (the program), a hub with a standby asks first whether
// the standby replaced it, and does not start when it did.
std::string radiusAfterLinkDropIn(std::string_view fence = "");

// The link peer a promoted standby keeps for the hub it replaced: the old hub's fence asks it
// over this way, and nothing else reaches the fleet from there.
std::string retiredHubPeer(const StandbyRecord& old);

}  // namespace vpn::fleet
