#pragma once

#include <string>
#include <string_view>

#include "host/status.h"

namespace host {

// A WireGuard key pair: Curve25519 keys in base64, as `wg genkey` and `wg pubkey` write them.
struct WireguardKeys {
  std::string privateKey;
  std::string publicKey;
};

// A new pair from the kernel's random source, made in this process: the private key never
// passes through another program's arguments or pipes.
Result<WireguardKeys> newWireguardKeys();

// The public key of a private key in base64; a failure for anything but 32 bytes of base64.
Result<std::string> wireguardPublicKey(std::string_view privateKey);

}  // namespace host
