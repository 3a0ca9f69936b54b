#pragma once

// The hub's commands for the servers of its fleet.

#include <string>
#include <vector>

#include "vpn/fleet/place.h"
#include "vpn/ikev2/files.h"

namespace vpn::fleet {

// -addserver NAME: a new member with a link address, a WireGuard key pair and a RADIUS secret,
// and, when the hub has IKEv2, a server certificate from the hub's CA for the name the operator
// gives (every person's folder gets profiles for it). The hub keeps the public key and the
// secret; the member's private keys leave only in the join file (0600), which is written once
// and named on the console.
// With `standby`, the new server is the fleet's standby hub: its join file carries what it needs
// to follow the store and to take over, and the hub's PostgreSQL lets it stream.
int addServer(const std::string& name, const Place& here, bool standby = false);

// -removeserver NAME: the member's peer and RADIUS client go, so it is refused from now on.
int removeServer(const std::string& name, const Place& here);

// The members the hub issued IKEv2 certificates: every person's profiles name them too.
std::vector<Ikev2OtherServer> ikev2Members();

// Where -addserver writes the join file for `name`.
std::string joinFilePath(const std::string& name);

}  // namespace vpn::fleet
