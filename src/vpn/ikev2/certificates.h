#pragma once

// The certificates behind IKEv2: a CA made on this server, which users add to their devices,
// and the server certificate it signs, which charon presents.

#include <ctime>
#include <string>
#include <string_view>

#include "host/status.h"
#include "vpn/client_files.h"

namespace vpn {

inline constexpr std::string_view kIkev2ServerCertPath = "/etc/ipsec.d/certs/vpn-server.crt";
inline constexpr std::string_view kIkev2ServerKeyPath = "/etc/ipsec.d/private/vpn-server.key";
// A copy for charon, which otherwise logs "received cert request for unknown ca".
inline constexpr std::string_view kIkev2CharonCaPath = "/etc/ipsec.d/cacerts/vpn-ca.crt";
// The CA's key on the fleet's hub.
inline constexpr std::string_view kIkev2CaKeyPath = "/etc/ipsec.d/private/vpn-ca.key";

inline constexpr int kIkev2CaDays = 3650;
// Apple's limit for TLS server certificates, kept here in case it holds for IKEv2 too.
inline constexpr int kIkev2ServerDays = 825;
// A fleet member's certificate, which the hub renews every day over the link: a member that is
// removed (and so no longer renewed) has one that no device takes within this many days.
inline constexpr int kIkev2MemberDays = 30;
// Both certificates begin this long before they are made: a device whose clock is behind the
// server's would otherwise refuse a certificate from its future. Their whole validity stays
// what the day counts above say.
inline constexpr int kIkev2BackdateDays = 1;
// Credentials closer to their end than this are made anew.
inline constexpr int kIkev2RenewDays = 30;

struct Ikev2Credentials {
  std::string caCertPem;
  std::string serverCertPem;
  std::string serverKeyPem;
};

// A CA with its private key. A single server never keeps one; a fleet's hub does (0600), to
// sign each member's server certificate, so that one CA on a device proves every server.
struct Ikev2Authority {
  std::string certPem;
  std::string keyPem;
};

// A new CA (RSA 3072, self-signed) named after `serverName`, its key with it.
host::Result<Ikev2Authority> makeIkev2Authority(std::string_view serverName, time_t now);

// A server certificate (RSA 2048) that `ca` signs, for `serverName` and `serverAddress` as
// makeIkev2Credentials describes, valid for `days`; the CA's own certificate goes with it.
host::Result<Ikev2Credentials> issueIkev2Credentials(const Ikev2Authority& ca,
                                                     std::string_view serverName,
                                                     std::string_view serverAddress, time_t now,
                                                     int days = kIkev2ServerDays);

// A fleet member's server certificate from the hub's CA: for the name devices reach it at, valid
// for kIkev2MemberDays.
host::Result<Ikev2Credentials> issueMemberCredentials(const Ikev2Authority& ca,
                                                      std::string_view name, time_t now);

// The key is the CA's and the certificate is a CA's.
bool authorityUsable(const Ikev2Authority& ca);

// A new CA (RSA 3072, self-signed) and a server certificate it signs (RSA 2048) for
// `serverName`, an IPv4 or IPv6 address or a host name, the server's identity. The name is the
// subject CN and a dNSName (Windows fails with error 13801 when an IP is only an iPAddress);
// an iPAddress follows: the name's own when it is an IP, else `serverAddress` when that is
// one. The CA's private key is never returned: it lives only in this call, so the CA that
// users trust cannot sign anything once the run is over.
host::Result<Ikev2Credentials> makeIkev2Credentials(std::string_view serverName,
                                                    std::string_view serverAddress, time_t now);

// True when `existing` can be kept: the server certificate names `address` (the server's
// identity) as makeIkev2Credentials does, whatever other address it holds, ends more than
// kIkev2RenewDays after `now`, matches the key and is signed by the CA. Anything that does not
// parse is simply not kept.
bool keepIkev2Credentials(const Ikev2Credentials& existing, std::string_view address, time_t now);

}  // namespace vpn
