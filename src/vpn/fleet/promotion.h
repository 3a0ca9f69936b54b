#pragma once

// Losing the hub. -promote makes the standby the hub: its copy of the store takes writes, it
// keeps its own link address and key, and every member drops the old hub's key for the
// standby's, so that the old hub, should it come back, reaches no member. The old hub itself
// stops deciding logins once it hears that the standby was promoted: -fence, before its
// FreeRADIUS starts and every half minute, asks the standby's PostgreSQL (pg_is_in_recovery),
// and a hub that heard it stays stopped until it joins again as the new hub's standby.

#include <optional>

#include "console/config_writes.h"
#include "vpn/fleet/place.h"
#include "vpn/fleet/standby_record.h"

namespace vpn::fleet {

// -promote: on the standby, the takeover; on the hub it made, the members not told yet told
// again.
int promoteStandby(const Place& here);

// -fence: 1 when this hub was replaced (FreeRADIUS then stopped and kept from starting),
// else 0 (no standby, still a standby, or out of reach: then the hub goes on).
int fenceHub(const Place& here);

// On the hub: the fence's timer while it has a standby, none without. Failures are recorded.
void setUpFence(console::ConfigWrites& writes);

// Whether this server was a hub that its standby replaced (kFencedPath).
bool replacedHub();

// On a hub that was the standby: the hub it replaced (its link key and address).
std::optional<StandbyRecord> retiredHub();

// On a member, the hub's "promoted" message: the standby it knows is its hub from now on.
// The join file as it is then; nullopt when the record is not its standby's.
std::optional<JoinFile> promotedHub(const JoinFile& j, const StandbyRecord& told);

}  // namespace vpn::fleet
