#pragma once

// What IKEv2 adds to strongSwan's files: a connection beside the IKEv1 L2TP one, for the
// built-in clients of Android, iOS, macOS and Windows (EAP-MSCHAPv2 with the L2TP accounts,
// the server proven by its certificate), and the secrets it needs. No I/O.

#include <string>
#include <string_view>

#include "vpn/client_dns.h"
#include "vpn/ikev2/plan.h"
#include "vpn/install_answers.h"

namespace vpn {

// The IKEv2 connection's own lifetimes, not the L2TP connection's rekey=no: the server expires
// (rekeys, or drops when the device is gone) what its devices leave behind, while the devices'
// profiles ask for shorter lifetimes, so that a device rekeys before the server does.
inline constexpr int kIkev2IkeLifetimeMinutes = 8 * 60;
inline constexpr int kIkev2ChildLifetimeMinutes = 60;
// Dead peers are looked for every five minutes, not every 30 s: an idle phone is not woken
// twice a minute, and a gone one is still cleared within minutes.
inline constexpr int kIkev2DpdDelaySeconds = 300;

// The connection, to follow the L2TP one in /etc/ipsec.conf. It overrides what conn %default
// forces on every connection: IKEv1, and proposal lists that end in "!". `dns` goes to the
// clients in the configuration payload.
std::string ikev2Conn(const Ikev2Plan& plan, const DnsServers& dns);

}  // namespace vpn
