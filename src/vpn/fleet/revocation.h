#pragma once

// Ending a person's sessions on every server of the fleet when the hub removes them or gives
// them new passwords. Neither pppd nor a RADIUS server can do it for L2TP and PPTP: pppd takes
// no disconnect request. So the hub runs one forced command over SSH, inside the link, on each
// member, whose own program ends the person's sessions there (pppd's and charon's alike) as it
// does on a single server. The member's link address is bound to its WireGuard key, which is
// what authenticates it to the hub.

#include <chrono>
#include <string>

#include "console/config_writes.h"
#include "vpn/fleet/join_file.h"
#include "vpn/fleet/members_file.h"

namespace vpn::fleet {

// The hub's public SSH key, made on first use; ends the process when it cannot be made.
std::string hubSshPublicKey();

// How long a member may take over a request: ending sessions is quick; a change of the fleet
// lays the member's files out again and restarts its daemons (FreeRADIUS too, on the standby),
// which an emulated or busy server takes tens of seconds for.
inline constexpr std::chrono::seconds kAskLimit{20};
inline constexpr std::chrono::seconds kChangeLimit{120};

// Runs the hub's forced command on member `m` with `request` ("end NAME", "cert"), standard
// input from `inputFile` (none when empty), and shows what the member said. False, with the
// failure on the console (as what the hub could not ask the member `what`), when it failed or
// took longer than `limit`.
bool askMember(const Member& m, const std::string& request, const std::string& what,
               const std::string& inputFile = "", std::chrono::seconds limit = kAskLimit);

// Asks every member to end `name`'s sessions. False, with each failure on the console, when a
// member could not be asked.
bool endSessionsOnMembers(const std::string& name);

// This program, copied where the hub's forced command and the hub's timer name it
// (kProgramCopyPath). A failure is recorded in `writes`.
void keepProgramCopy(console::ConfigWrites& writes);

// On a member: the program kept where the hub's command names it, and the hub's key accepted
// for that command only. Failures are recorded in `writes`.
void acceptHubCommand(const JoinFile& j, console::ConfigWrites& writes);

}  // namespace vpn::fleet
