#pragma once

// A member of a fleet: a VPN server whose daemons log people in through the hub's store, over
// the link. Its files hold no accounts; the hub manages its people.

#include <optional>
#include <string>

#include "console/config_writes.h"
#include "vpn/fleet/join_file.h"
#include "vpn/fleet/place.h"

namespace vpn::fleet {

// The join file that -join names; ends the process, saying what is wrong, when it is none.
JoinFile readJoinFile(const std::string& path);

// Ends the process before anything changes when this server cannot join: a hub cannot, and the
// accounts in the files of an installed server could no longer log in, which the operator must
// agree to (their files are kept apart, not lost). `here` is where it stands now.
void checkCanJoin(const Place& here, const JoinFile& j);

// On a member, a command that manages people names the hub and ends the process.
void refuseOnMember(const Place& here, std::string_view command);

// The hub's link address named kHubHostName in /etc/hosts, and the hub's SSH key accepted for
// its one command: a member's and the standby's alike.
void knowTheHub(const JoinFile& j, console::ConfigWrites& writes);

// Keeps the join file, brings the link up and points pppd and, with IKEv2, charon at the hub;
// charon takes the hub's disconnect requests. Failures are recorded in `writes`.
void setUpMember(const JoinFile& j, bool ikev2, console::ConfigWrites& writes);

// The hub's address as a member knows it, for messages.
std::string hubHost(const JoinFile& j);

}  // namespace vpn::fleet
