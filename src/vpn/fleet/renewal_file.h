#pragma once

// What the hub sends a member every day over the link: a new IKEv2 server certificate from the
// hub's CA, with its key. A member's certificate is short-lived (kIkev2MemberDays), so that a
// member the hub removed, which it no longer renews, soon holds one that no device takes. The
// member checks it against what it joined with before it uses it. No I/O.

#include <ctime>
#include <string>
#include <string_view>

#include "host/status.h"
#include "vpn/fleet/join_file.h"

namespace vpn::fleet {

inline constexpr std::string_view kRenewalMagic = "vpn-installer-fleet-certificate";
inline constexpr int kRenewalVersion = 1;

struct RenewedCertificate {
  std::string name;     // the member's name on the hub
  std::string certPem;
  std::string keyPem;
};

std::string renewalText(const RenewedCertificate& r);
// Fails, saying what is wrong, on anything but a whole text of this version.
host::Result<RenewedCertificate> parseRenewal(std::string_view text);

// Why `r` cannot stand in for the certificate the member of `joined` has: it is another
// member's, not the CA's the member joined with, not for the member's IKEv2 name, not the key's,
// or not valid at `now`. Empty when it can.
std::string renewalProblem(const RenewedCertificate& r, const JoinFile& joined, time_t now);

}  // namespace vpn::fleet
