#include "vpn/ikev2/texts.h"

#include <fmt/format.h>

#include "vpn/connection_names.h"
#include "vpn/ikev2/certificates.h"

namespace vpn {
namespace {

// Strong proposals first; each built-in client's default is in the lists (Windows: IKE
// aes256-sha1-modp1024 and ESP aes256-sha1; iOS and macOS: aes256-sha256 with MODP 2048;
// Android: AES-GCM or SHA-2 with MODP 2048 or an elliptic curve). No "!": charon's own default
// proposals stay acceptable after these.
constexpr std::string_view kIkeProposals =
    "aes256-sha256-modp2048,aes256gcm16-prfsha256-ecp256-curve25519-modp2048,"
    "aes256-sha256-ecp256,aes256-sha1-modp1024,aes128-sha1-modp1024";
constexpr std::string_view kEspProposals = "aes256gcm16,aes256-sha256,aes256-sha1,aes128-sha1";

}  // namespace

std::string ikev2Conn(const Ikev2Plan& plan, const DnsServers& dns) {
  return fmt::format(
      "\n"
      "conn {}\n"
      "    keyexchange=ikev2\n"
      "    ike={}\n"
      "    esp={}\n"
      "    left=%any\n"
      "    leftid={}\n"
      "    leftauth=pubkey\n"
      "    leftcert={}\n"
      "    leftsendcert=always\n"
      "    leftsubnet=0.0.0.0/0\n"
      "    right=%any\n"
      "    rightid=%any\n"
      "    rightauth={}\n"
      "    eap_identity=%identity\n"
      "    rightsourceip={}\n"
      "    rightdns={}\n"
      "    ikelifetime={}m\n"
      "    lifetime={}m\n"
      "    rekey=yes\n"
      "    reauth=no\n"
      "    dpdaction=clear\n"
      "    dpddelay={}s\n"
      "    auto=add\n",
      kIkev2ConnName, kIkeProposals, kEspProposals, plan.serverId, kIkev2ServerCertPath,
      plan.viaRadius ? "eap-radius" : "eap-mschapv2", rangeNetwork(plan.pool), commaList(dns),
      kIkev2IkeLifetimeMinutes, kIkev2ChildLifetimeMinutes, kIkev2DpdDelaySeconds);
}

}  // namespace vpn
