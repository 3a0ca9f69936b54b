#include "vpn/ikev2/plan.h"

#include "vpn/ikev2/certificates.h"

namespace vpn {

std::string ikev2Pool(const InstallAnswers& a) {
  for (int third = 20; third <= 255; ++third) {
    std::string pool = "10.10." + std::to_string(third);
    if (pool != a.l2tpRange && pool != a.pptpRange) return pool;
  }
  return "10.10.20";  // unreachable: two ranges cannot take all of them
}

Ikev2Plan planIkev2(bool requested, const InstallAnswers& a, const std::string& serverName,
                    bool viaRadius) {
  Ikev2Plan plan;
  if (requested) {
    plan = Ikev2Plan::on(ikev2Pool(a), a.serverIP);
    if (!serverName.empty()) plan.serverId = serverName;
  }
  plan.viaRadius = viaRadius;
  return plan;
}

SecretsPlan secretsPlan(const Ikev2Plan& plan, std::optional<std::string> psk) {
  return {.psk = std::move(psk),
          .eapLogins = plan.enabled,
          .serverKey = std::string(kIkev2ServerKeyPath)};
}

}  // namespace vpn
