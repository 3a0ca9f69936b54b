#pragma once

// Making the hub's store ready, before FreeRADIUS starts over it and before any person goes in.

#include "host/status.h"
#include "vpn/fleet/store_setting.h"

namespace vpn::fleet {

// The store of kStoreSettingPath (a new hub: its own PostgreSQL) made ready: the hub's own
// PostgreSQL running, with its role, database and FreeRADIUS's schema; an operator's given the
// schema when it has none; a SQLite file made when there is none. A SQLite store of a hub made
// before moves into PostgreSQL with every row, and is kept beside as kMovedStorePath. The
// setting in use, recorded (0600), or why the store is not ready.
host::Result<StoreSetting> prepareStore();

// The SQLite store made anew and empty from FreeRADIUS's schema, where FreeRADIUS finds it; an
// older one there goes.
host::Status newSqliteStore();

}  // namespace vpn::fleet
