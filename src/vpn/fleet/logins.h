#pragma once

// What every server of a fleet writes for its own daemons to ask the fleet's RADIUS server, the
// hub (over loopback) and a member (over the link) alike: pppd's radiusclient files and
// options, and charon's eap-radius settings. The texts are login_texts'.

#include <optional>
#include <string>

#include "console/config_writes.h"
#include "vpn/fleet/login_texts.h"

namespace vpn::fleet {

// pppd's radiusclient files and, with IKEv2, charon's eap-radius settings, for `logins`, with
// a listener for the hub's disconnect requests when `dae` is given.
void writeLoginFiles(const RadiusLogins& logins, bool ikev2,
                     const std::optional<DisconnectListener>& dae, console::ConfigWrites& writes);

// The lines options.xl2tpd and pptpd-options end with on a server of the fleet.
std::string l2tpRadiusOptions();
std::string pptpRadiusOptions();

// pppd's "servers" file, which holds the server's RADIUS secret.
std::string loginServersPath();

}  // namespace vpn::fleet
