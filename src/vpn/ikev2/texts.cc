#include "vpn/ikev2/texts.h"

#include <fmt/format.h>

#include "vpn/accounts.h"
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

// The servers the PPP options push to L2TP and PPTP clients.
constexpr std::string_view kClientDns = "8.8.8.8,114.114.114.114";

}  // namespace

std::string ikev2Pool(const InstallAnswers& a) {
  for (int third = 20; third <= 255; ++third) {
    std::string pool = "10.10." + std::to_string(third);
    if (pool != a.l2tpRange && pool != a.pptpRange) return pool;
  }
  return "10.10.20";  // unreachable: two ranges cannot take all of them
}

Ikev2Plan planIkev2(bool requested, const InstallAnswers& a, const std::string& serverName) {
  if (!requested) return {};
  Ikev2Plan plan = Ikev2Plan::on(ikev2Pool(a), a.serverIP);
  if (!serverName.empty()) plan.serverId = serverName;
  return plan;
}

std::string ikev2Conn(const Ikev2Plan& plan) {
  return fmt::format(
      "\n"
      "conn IKEv2-EAP\n"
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
      "    rightauth=eap-mschapv2\n"
      "    eap_identity=%identity\n"
      "    rightsourceip={}.0/24\n"
      "    rightdns={}\n"
      "    ikelifetime={}m\n"
      "    lifetime={}m\n"
      "    rekey=yes\n"
      "    reauth=no\n"
      "    dpdaction=clear\n"
      "    dpddelay={}s\n"
      "    auto=add\n",
      kIkeProposals, kEspProposals, plan.serverId, kIkev2ServerCertPath, plan.pool, kClientDns,
      kIkev2IkeLifetimeMinutes, kIkev2ChildLifetimeMinutes, kIkev2DpdDelaySeconds);
}

bool ikev2Identity(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '@' || c == '+' || c == '-';
    if (!safe) return false;
  }
  return true;
}

std::string ikev2Secrets(const InstallAnswers& a, const BatchSecrets& batch) {
  std::string out = keySecretsLine() + "\n";
  if (!ikev2Identity(a.l2tpUser)) return out;
  out += eapSecretsLine(a.l2tpUser, a.l2tpPassword) + "\n";
  for (int i = kFirstBatchNumber; i <= kLastBatchNumber; ++i) {
    const size_t k = static_cast<size_t>(i - kFirstBatchNumber);
    out += eapSecretsLine(a.l2tpUser + std::to_string(i), batch.l2tp.at(k)) + "\n";
  }
  return out;
}

}  // namespace vpn
