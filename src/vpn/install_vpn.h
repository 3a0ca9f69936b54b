#pragma once

#include <string>

#include "console/config_writes.h"

namespace vpn {

// The whole installation, from the first question to the closing block. Returns the L2TP
// client range, which the diversion rules need. Files that could not be written are
// recorded in `writes`.
std::string installVPN(console::ConfigWrites& writes);

}  // namespace vpn
