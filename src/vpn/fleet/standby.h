#pragma once

// The hub's side of a standby hub (-addserver NAME -standby): the hub's PostgreSQL opened to the
// standby's link address for streaming and for its accounting, and what the standby's join file
// carries so that it follows the store and can take over.

#include <optional>
#include <string>

#include "host/status.h"
#include "vpn/fleet/join_file.h"
#include "vpn/fleet/standby_record.h"

namespace vpn::fleet {

// The hub's record of its standby (kStandbyPath, 0600), when it has one.
std::optional<StandbyRecord> recordedStandby();

// The PostgreSQL major version Debian's package installs on a release ("12" -> "15"); nullopt
// for a release the program does not know.
std::optional<std::string> debianPostgresMajor(std::string_view versionId);

// Why this server cannot be the standby of a hub whose PostgreSQL is `hubMajor`: physical
// replication needs the same major version, so the same Debian release. nullopt when it can.
std::optional<std::string> standbyReleaseProblem(std::string_view hubMajor,
                                                 std::string_view versionId);

// Opens the hub's PostgreSQL to the standby at `address` (the replica role with a new
// password, the cluster's conf.d file and pg_hba's block, the cluster restarted) and returns
// the standby's part of its join file; why not, when the hub's store is not its own PostgreSQL.
host::Result<StandbyPart> openStoreToStandby(const std::string& address);
// The standby removed: pg_hba's block gone and its slot dropped (the hub keeps no WAL for it).
host::Status closeStoreToStandby();

}  // namespace vpn::fleet
