#pragma once

// What the daemons and the kernel say about live sessions, read from the tools' own output.
// No I/O.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vpn {

// A PPP link of `ip -o -4 addr show`: its interface and the address at the client's end.
struct PppLink {
  std::string interface;
  std::string peer;
};
std::vector<PppLink> pppLinks(std::string_view ipAddrOutput);

// What pppd's argument vector tells of its call: the client's public address, which pptpd
// passes on ("remotenumber", "ipparam"), and the kernel's L2TP tunnel, which xl2tpd names when
// the kernel carries the session ("pppol2tp_tunnel_id").
struct PppdCall {
  std::string client;
  std::string l2tpTunnel;
};
PppdCall pppdCall(const std::vector<std::string>& args);

// The far end of the tunnel in `ip l2tp show tunnel`: "From <local> to <peer>".
std::string l2tpTunnelPeer(std::string_view ipL2tpOutput);

// What the one-device hook noted of a PPP link (one_device_hook.h): the pppd that carried it,
// the client's address on it and the account that logged in. nullopt when it is not one.
struct SessionRecord {
  pid_t pppd = 0;
  std::string peer;
  std::string account;
};
std::optional<SessionRecord> sessionRecord(std::string_view text);

// An IKE SA of connection `conn` in `ipsec statusall` that is not being deleted: established,
// or still connecting or rekeying, which a revoked person must not finish either.
struct IkeSession {
  std::string sa;        // "IKEv2-EAP[3]", what `ipsec down` takes to end just this one
  std::string identity;  // the EAP identity the client logged in with, else its IKE identity
  std::string client;    // the client's public address
  long secondsAgo = -1;  // how long ago it was established; -1 when not said
};
std::vector<IkeSession> ikeSessions(std::string_view statusAll, std::string_view conn);

}  // namespace vpn
