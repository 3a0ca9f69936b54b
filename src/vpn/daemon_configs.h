#pragma once

#include <optional>
#include <string>

#include "console/config_writes.h"
#include "vpn/accounts/accounts.h"
#include "vpn/client_dns.h"
#include "vpn/fleet/place.h"
#include "vpn/ikev2/plan.h"
#include "vpn/install_answers.h"

namespace vpn {

// Makes /etc/xl2tpd and /etc/ppp and writes the seven daemon files in order. A file that
// cannot be written is left as it was and recorded in `writes`; the rest are still written.
// With an IKEv2 pool, strongSwan's two files also hold the IKEv2 connection and secrets.
// Every protocol hands its clients `dns`.
// A main account whose password the answers change under it is named on the console.
// Returns the accounts the installation keeps, wherever their logins are now held.
// On the fleet's hub, FreeRADIUS is set up first, the accounts move into its store and the
// daemons ask it. On a member the files hold no accounts: its daemons ask the hub over the
// fleet's link.
Accounts writeDaemonConfigs(const InstallAnswers& answers, const Ikev2Plan& ikev2,
                            const DnsServers& dns, const fleet::Place& place,
                            console::ConfigWrites& writes);

}  // namespace vpn
