#pragma once

// The standby hub's own side, at -join with a standby's file and at every run after: a member's
// link to the hub that also takes the members' links, a streaming replica of the hub's store,
// FreeRADIUS as the hub has it over that copy (its accounting queued for whichever hub takes
// writes), and the keys it would take over with.

#include "console/config_writes.h"
#include "vpn/fleet/join_file.h"

namespace vpn::fleet {

// `j` is a standby's join file (j.standby is set). Every failure is recorded in `writes`.
void setUpStandby(const JoinFile& j, bool ikev2, console::ConfigWrites& writes);

}  // namespace vpn::fleet
