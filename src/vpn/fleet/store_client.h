#pragma once

#include <string>

#include "host/status.h"
#include "vpn/fleet/store_setting.h"

namespace vpn::fleet {

// Runs SQL on the store through its command-line client; the SQL goes in a file of our own
// (it holds password hashes), never on the command line, and so does the password. What the
// client printed (rows one per line, values joined by "|"), or why it failed.
host::Result<std::string> runStore(const StoreSetting& store, const std::string& sql);

// The store this hub keeps its people in: its setting, else the SQLite file of a hub made
// before there were settings. A setting that cannot be read ends the process.
StoreSetting hubStore();

}  // namespace vpn::fleet
