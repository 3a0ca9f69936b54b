#pragma once

// Whether IKEv2 is set up, and with what: decided once, from the flag and the answers (or read
// back from what an installation wrote), and handed on as this one value to everything that
// writes for IKEv2 (strongSwan's files, the accounts' EAP lines, the certificates and
// profiles) and to the commands that manage people. Nothing else decides it again.

#include <optional>
#include <string>
#include <utility>

#include "vpn/accounts/accounts.h"
#include "vpn/install_answers.h"

namespace vpn {

struct Ikev2Plan {
  bool enabled = false;
  std::string pool;           // the clients' range, three octets as the other ranges ("10.10.20")
  std::string serverId;       // what the certificate, leftid and the profiles name
  std::string serverAddress;  // the public address, which the certificate names beside it
  // Logins are checked by the fleet's RADIUS server (eap-radius), not ipsec.secrets.
  bool viaRadius = false;

  // With the address as the server's name too.
  static Ikev2Plan on(std::string pool, std::string serverAddress) {
    return {true, std::move(pool), serverAddress, serverAddress, false};
  }
  // The pool for those that only route or divert its traffic; nullopt while IKEv2 is off.
  std::optional<std::string> clientPool() const {
    return enabled ? std::optional<std::string>(pool) : std::nullopt;
  }
};

// The IKEv2 clients' addresses: "10.10.20", or the first of 10.10.21, 10.10.22, ... that is
// neither the L2TP nor the PPTP range, so no address is handed out twice.
std::string ikev2Pool(const InstallAnswers& a);

// IKEv2 as this run sets it up: off, or on with ikev2Pool, named `serverName` when the operator
// gave the server's DNS name, else by its address; logins through the fleet's RADIUS server
// when `viaRadius`.
Ikev2Plan planIkev2(bool requested, const InstallAnswers& a, const std::string& serverName = "",
                    bool viaRadius = false);

// What ipsec.secrets holds under this plan: the EAP logins and the server's key while IKEv2 is
// on; `psk` as SecretsPlan takes it.
SecretsPlan secretsPlan(const Ikev2Plan& plan, std::optional<std::string> psk);

}  // namespace vpn
