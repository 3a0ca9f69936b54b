#pragma once

#include <string>

namespace vpn {

// Reloads systemd, switches IPv4 forwarding on at once and enables and restarts the IPsec
// unit, xl2tpd and pptpd. Only a failed write of ip_forward is reported.
void startVpnServices();

// "strongswan" when only strongswan.service is installed, else "ipsec".
std::string chooseIpsecUnit();

}  // namespace vpn
