#pragma once

// The fleet's link on this server: written, and brought up by wg-quick now and at boot.

#include <optional>
#include <string>
#include <vector>

#include "console/config_writes.h"
#include "network/nftables.h"
#include "vpn/fleet/join_file.h"
#include "vpn/fleet/members_file.h"

namespace vpn::fleet {

// The hub's end of the link with every member as a peer. Its key is the one the link file
// holds, else a new one. Failures are recorded in `writes`.
void setUpHubLink(const std::vector<Member>& members, console::ConfigWrites& writes);
// The hub's public link key; empty when the hub has no link yet.
std::string hubLinkPublicKey();
// The hub's address on the link, as its link file has it: the first hub's, or a promoted
// standby's own.
std::string hubLinkAddress();

// A member's end, to the hub of `j`.
void setUpMemberLink(const JoinFile& j, console::ConfigWrites& writes);
// The standby hub's end, with the members' peers.
void setUpStandbyLink(const JoinFile& j, const std::vector<Member>& members,
                      console::ConfigWrites& writes);

// What the firewall closes on the hub (its RADIUS ports) or on a member (charon's disconnect
// port): loopback and the link only.
network::FleetFirewall hubFirewall();
// The standby's: both, RADIUS as the hub's and the hub's disconnect requests as a member's.
network::FleetFirewall standbyFirewall();
network::FleetFirewall memberFirewall();

}  // namespace vpn::fleet
