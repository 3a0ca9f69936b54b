#pragma once

// Whether this run sets up IKEv2, and with what: decided once, from the flag and the answers,
// and handed on as this one value to everything that writes for IKEv2 (strongSwan's files, the
// certificates and profiles, the ruleset, the diversion). Nothing else decides it again.

#include <string>
#include <utility>

namespace vpn {

struct Ikev2Plan {
  bool enabled = false;
  std::string pool;           // the clients' range, three octets as the other ranges ("10.10.20")
  std::string serverId;       // what the certificate, leftid and the profiles name
  std::string serverAddress;  // the public address, which the certificate names beside it

  // With the address as the server's name too.
  static Ikev2Plan on(std::string pool, std::string serverAddress) {
    return {true, std::move(pool), serverAddress, serverAddress};
  }
  std::string poolNetwork() const { return pool + ".0/24"; }
};

}  // namespace vpn
