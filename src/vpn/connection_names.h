#pragma once

// The names of strongSwan's connections in /etc/ipsec.conf, which the commands also use to
// find them again (leftid, SAs in `ipsec statusall`, `ipsec down`).

#include <string_view>

namespace vpn {

inline constexpr std::string_view kL2tpConnName = "L2TP-PSK";
inline constexpr std::string_view kIkev2ConnName = "IKEv2-EAP";

}  // namespace vpn
