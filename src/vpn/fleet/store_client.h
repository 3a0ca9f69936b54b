#pragma once

#include <string>

#include "host/status.h"

namespace vpn::fleet {

// Runs SQL on the store through its command-line client; the SQL goes in a file of our own
// (it holds password hashes), never on the command line. What the client printed, or why it
// failed.
host::Result<std::string> runStore(const std::string& sql);

}  // namespace vpn::fleet
