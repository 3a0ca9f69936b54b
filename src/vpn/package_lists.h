#pragma once

#include <string_view>

namespace vpn {

// The package names of the install lines, "ppp" left out (the line adds it last). The VM
// test's image builder (tests/vm/images.py) reads the apt lists from this file, so each
// stays a single string literal (on the line of its name or the next).
//
// On apt hosts the starter and its charon are named: a metapackage on a fresh system brings
// the first alternative of each dependency, and on Debian 13 `strongswan` alone brings
// charon-systemd, whose unit reads only swanctl's configuration. iptables is not pulled in
// by nftables everywhere, and the diversion rules need it.
inline constexpr std::string_view kAptPackages =
    "curl xl2tpd strongswan strongswan-starter strongswan-charon pptpd nftables iptables";
// With IKEv2: eap-mschapv2 (extauth) and eap-identity (extra). MD4 and DES for MSCHAPv2 come
// from OpenSSL's legacy provider, which libssl already brings on Debian 12 and 13.
inline constexpr std::string_view kAptIkev2Packages =
    "libcharon-extauth-plugins libcharon-extra-plugins";
// The fleet's link, on every server of a fleet (the kernels have WireGuard's module).
inline constexpr std::string_view kAptLinkPackages = "wireguard-tools";
// The fleet's hub: FreeRADIUS with its PostgreSQL driver and its client tools, PostgreSQL (the
// store; its client writes people), SQLite's client (for a store of hubs made before, which
// moves into PostgreSQL), and the link.
inline constexpr std::string_view kAptHubPackages =
    "freeradius freeradius-postgresql freeradius-utils postgresql sqlite3 wireguard-tools";
inline constexpr std::string_view kOtherPackages = "curl xl2tpd strongswan pptpd nftables iptables";

}  // namespace vpn
