#pragma once

// The hub's timer that ends the sessions of people past their limits (limits.h).

#include "console/config_writes.h"

namespace vpn::fleet {

// On the hub: the program kept where the timer names it, and the timer started. Failures are
// recorded in `writes`.
void setUpLimitsTimer(console::ConfigWrites& writes);

}  // namespace vpn::fleet
