#pragma once

// What an earlier installation left on this server, read back from the daemon files it wrote:
// the commands that manage people work from these, and a new installation moves its accounts
// from the ranges found here.

#include <optional>
#include <string>
#include <string_view>

#include "host/status.h"
#include "vpn/accounts/layout.h"
#include "vpn/client_dns.h"
#include "vpn/ikev2/plan.h"

namespace vpn {

inline constexpr const char* kChapSecretsPath = "/etc/ppp/chap-secrets";
inline constexpr const char* kIpsecSecretsPath = "/etc/ipsec.secrets";
inline constexpr const char* kIpsecConfPath = "/etc/ipsec.conf";
inline constexpr const char* kXl2tpdConfPath = "/etc/xl2tpd/xl2tpd.conf";
inline constexpr const char* kPptpdConfPath = "/etc/pptpd.conf";
inline constexpr const char* kOptionsXl2tpdPath = "/etc/ppp/options.xl2tpd";
inline constexpr const char* kPptpdOptionsPath = "/etc/ppp/pptpd-options";
inline constexpr const char* kOneDeviceHookPath = "/etc/ppp/ip-pre-up.d/vpn-one-device";

struct Installation {
  ClientRanges ranges;
  std::string serverAddress;  // what L2TP clients dial, the L2TP connection's leftid
  std::string psk;            // the L2TP connection's key
  Ikev2Plan ikev2;            // as the IKEv2 connection says: its leftid, its pool
  std::string chapSecrets;    // the two files of accounts as they are now
  std::string ipsecSecrets;
};

// The range of "local ip = <range>.1" in xl2tpd.conf; nullopt without one.
std::optional<std::string> l2tpRangeOf(std::string_view xl2tpdConf);
// The value of the first "port = N" in xl2tpd.conf; nullopt without one.
std::optional<std::string> l2tpPortOf(std::string_view xl2tpdConf);
// The range of "localip <range>.1" in pptpd.conf; nullopt without one.
std::optional<std::string> pptpRangeOf(std::string_view pptpdConf);
// The value of `key` in connection `conn` of ipsec.conf: empty when the connection does not
// set it, nullopt when there is no such connection.
std::optional<std::string> connOption(std::string_view ipsecConf, std::string_view conn,
                                      std::string_view key);
// The key of the "%any %any : PSK" line; empty without one.
std::string pskOf(std::string_view ipsecSecrets);

// Reads the files; fails naming the first one that is missing or holds no installation.
host::Result<Installation> readInstallation();

// The ranges the daemon files hold now, for an installation about to replace them; empty
// where there was none.
ClientRanges installedRanges();

// The DNS servers that L2TP clients are handed now; empty when there is no such file.
DnsServers installedDns();

}  // namespace vpn
