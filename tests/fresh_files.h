#pragma once

// The account files of a fresh installation, twice: as the tests expect them, written out here
// line by line from what a fresh server must hold, and as the program makes them (the
// installation applied to an empty model). Batch secrets are given, so that a test can tell
// where each one went.

#include <string>
#include <vector>

#include "vpn/accounts/accounts.h"
#include "vpn/accounts/install.h"
#include "vpn/install_answers.h"

namespace vpn {

// The batch accounts' secrets in number order, 245 for each protocol.
struct BatchSecrets {
  std::vector<std::string> l2tp;
  std::vector<std::string> pptp;
};

// "L11" .. "L255" and "P11" .. "P255".
inline BatchSecrets sampleBatch() {
  BatchSecrets b;
  for (int i = kFirstBatchHost; i <= kLastBatchHost; ++i) {
    b.l2tp.push_back("L" + std::to_string(i));
    b.pptp.push_back("P" + std::to_string(i));
  }
  return b;
}

// Expected: the header, the two main accounts at .10, then for each number from 11 to 255 one
// L2TP and one PPTP batch account at that number, named after their main account.
inline std::string freshChapSecrets(const InstallAnswers& a, const BatchSecrets& batch) {
  std::string out =
      "# Secrets for authentication using CHAP\n"
      "# client    server    secret    IP addresses\n";
  auto append = [&out](const Account& account) { out += chapSecretsLine(account) + "\n"; };
  append({a.l2tpUser, Protocol::L2tp, a.l2tpPassword, a.l2tpRange + ".10", {}});
  append({a.pptpUser, Protocol::Pptp, a.pptpPassword, a.pptpRange + ".10", {}});
  for (int i = 11; i <= 255; ++i) {
    const std::string n = std::to_string(i);
    const size_t k = static_cast<size_t>(i - 11);
    append({a.l2tpUser + n, Protocol::L2tp, batch.l2tp.at(k), a.l2tpRange + "." + n, {}});
    append({a.pptpUser + n, Protocol::Pptp, batch.pptp.at(k), a.pptpRange + "." + n, {}});
  }
  return out;
}

// Expected: the PSK line, then with IKEv2 the server key's line and one EAP line for the L2TP
// main account and each L2TP batch account (none when the main name cannot be an identity).
inline std::string freshIpsecSecrets(const InstallAnswers& a, bool ikev2,
                                     const BatchSecrets& batch) {
  std::string out = pskSecretsLine(a.l2tpPSK) + "\n";
  if (!ikev2) return out;
  out += ": RSA /etc/ipsec.d/private/vpn-server.key\n";
  if (a.l2tpUser.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                   "._@+-") != std::string::npos) {
    return out;
  }
  out += eapSecretsLine(a.l2tpUser, a.l2tpPassword) + "\n";
  for (int i = 11; i <= 255; ++i) {
    out +=
        eapSecretsLine(a.l2tpUser + std::to_string(i), batch.l2tp.at(static_cast<size_t>(i - 11))) +
        "\n";
  }
  return out;
}

// What the program makes of an empty model: the installation applied, drawing the batch
// secrets as it does, one L2TP and one PPTP number by number.
struct MadeFiles {
  std::string chapSecrets;
  std::string ipsecSecrets;
};
inline MadeFiles madeFreshFiles(const InstallAnswers& a, bool ikev2, const BatchSecrets& batch) {
  Accounts accounts;
  size_t drawn = 0;
  auto fresh = [&] {
    const size_t k = drawn / 2;
    return drawn++ % 2 == 0 ? batch.l2tp.at(k) : batch.pptp.at(k);
  };
  applyInstallation(accounts, a, {}, fresh);
  return {accounts.chapSecretsText(),
          accounts.ipsecSecretsText({.psk = a.l2tpPSK,
                                     .eapLogins = ikev2,
                                     .serverKey = "/etc/ipsec.d/private/vpn-server.key"})};
}

}  // namespace vpn
