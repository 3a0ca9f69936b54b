#pragma once

// Making the hub's store ready, before FreeRADIUS starts over it and before any person goes in.

#include <optional>

#include "host/status.h"
#include "vpn/fleet/store_setting.h"

namespace vpn::fleet {

// The store `asked` for, else the one of kStoreSettingPath, else (a new hub, or one made when
// stores were SQLite files) the hub's own PostgreSQL, made ready: the hub's own PostgreSQL
// running, with its role, database and FreeRADIUS's schema; an operator's given the schema
// when it has none; a SQLite file made when there is none. The store the hub used until now,
// when it is another, moves into it with every row (into an empty store only; a SQLite file
// is kept beside as kMovedStorePath). The setting in use, recorded (0600) once all is done,
// or why the store is not ready.
host::Result<StoreSetting> prepareStore(const std::optional<StoreSetting>& asked = std::nullopt);

// This server's PostgreSQL cluster (Debian's main), started when it is not running.
host::Result<PgCluster> runningCluster();
// SQL (psql's script) as PostgreSQL's superuser over the cluster's own socket.
host::Status runAsPostgres(const PgCluster& cluster, const std::string& sql);

// The SQLite store made anew and empty from FreeRADIUS's schema, where FreeRADIUS finds it; an
// older one there goes.
host::Status newSqliteStore();

}  // namespace vpn::fleet
