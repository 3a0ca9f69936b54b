#pragma once

#include "console/config_writes.h"
#include "network/config_merge.h"

namespace network {

// IPv4 forwarding on and ICMP redirects off, in the order they are tried and appended.
const Settings& kernelSettings();

// Debian 13's systemd-sysctl reads only the sysctl.d directories at boot, never
// /etc/sysctl.conf, so the settings also go to a file of their own there.
inline constexpr const char* kSysctlDropInDir = "/etc/sysctl.d";
inline constexpr const char* kSysctlDropInPath = "/etc/sysctl.d/60-vpn-installer.conf";

// The whole drop-in file: kernelSettings() as "key = value" lines.
std::string kernelSettingsDropIn();

// Merges kernelSettings() into /etc/sysctl.conf, writes the drop-in and has the kernel load
// sysctl.conf. A failed merge is only warned about; a drop-in that cannot be written is
// recorded in `writes`. The kernel still loads what it can.
void setupSysctl(console::ConfigWrites& writes);

}  // namespace network
