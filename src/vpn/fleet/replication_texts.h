#pragma once

// What the hub's PostgreSQL and FreeRADIUS need so that a standby hub follows the store: the
// hub's cluster listens on its end of the link too and lets the standby stream its WAL
// (PostgreSQL's physical replication; the standby is a hot standby, read-only, on a slot of
// its own), and each hub's accounting queue writes into whichever store takes writes. No I/O.

#include <string>
#include <string_view>
#include <vector>

#include "vpn/fleet/store_setting.h"

namespace vpn::fleet {

// The role a standby streams as (REPLICATION and nothing else), and its slot.
inline constexpr std::string_view kPgReplicaRole = "vpn_replica";
inline constexpr std::string_view kPgStandbySlot = "vpn_standby";
// The role the hub asks the standby's cluster with whether it was promoted (and nothing else:
// it may connect to the postgres database only, and owns nothing).
inline constexpr std::string_view kPgFenceRole = "vpn_fence";
// WAL the hub keeps for a standby that does not take it: beyond this the standby must be made
// anew, rather than the hub's disk fill up while a standby is gone.
inline constexpr std::string_view kPgMaxSlotWalKeep = "2GB";

// The cluster's conf.d/vpn-installer.conf on a hub with a standby: loopback and `linkAddress`.
std::string hubPgConf(std::string_view linkAddress);

// pg_hba.conf with the program's block (kept at the end, replaced at every run): from each of
// `standbys` (link addresses), the replica role may stream and the store's role may open the
// store (the standby's accounting queue writes there); from each of `hubs`, the fence role may
// ask. Neither: no block.
std::string withStandbyHba(std::string_view hba, const std::vector<std::string>& standbys,
                           const std::vector<std::string>& hubs = {});

// The superuser's statements for the fence role with `password`.
std::string fenceRoleSql(std::string_view password);

// The superuser's statements for the replica role with `password` (psql's script), and the
// standby's slot gone when no standby holds it: a new standby makes it anew.
std::string replicaRoleSql(std::string_view password);
// The standby's slot dropped when no standby is on it, so that the hub keeps no WAL for it.
std::string dropStandbySlotSql();

// The store the accounting queue writes into: `hosts` (link addresses, or 127.0.0.1 for this
// hub), whichever of them takes writes, with the store's role and password.
StoreSetting writableStore(const StoreSetting& store, const std::vector<std::string>& hosts);

}  // namespace vpn::fleet
