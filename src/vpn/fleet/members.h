#pragma once

// The hub's commands for the servers of its fleet.

#include <string>

namespace vpn::fleet {

// -addserver NAME: a new member with a link address, a WireGuard key pair and a RADIUS secret.
// The hub keeps the public key and the secret; the member's private key leaves only in the join
// file (0600), which is written once and named on the console.
int addServer(const std::string& name);

// -removeserver NAME: the member's peer and RADIUS client go, so it is refused from now on.
int removeServer(const std::string& name);

// Where -addserver writes the join file for `name`.
std::string joinFilePath(const std::string& name);

}  // namespace vpn::fleet
