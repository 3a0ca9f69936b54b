#pragma once

#include "network/config_merge.h"

namespace network {

// IPv4 forwarding on and ICMP redirects off, in the order they are tried and appended.
const Settings& kernelSettings();

// Merges kernelSettings() into /etc/sysctl.conf and has the kernel load that file. A failed
// merge is only warned about: the kernel still loads whatever the file holds.
void setupSysctl();

}  // namespace network
