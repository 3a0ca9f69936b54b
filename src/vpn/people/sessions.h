#pragma once

// The sessions live on this server now, found through the kernel's PPP links, the pppd
// behind each and charon's IKE SAs, and the way to end them one by one.

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "vpn/accounts.h"
#include "vpn/installation.h"

namespace vpn {

struct Session {
  std::string account;   // whose it is; empty when no account holds its address
  std::string protocol;  // "L2TP", "PPTP" or "IKEv2"
  std::string client;    // the client's public address; empty when nothing says
  time_t since = 0;      // when it began; 0 when nothing says
  pid_t pppd = 0;        // L2TP and PPTP: the pppd that carries it
  std::string ikeSa;     // IKEv2: the IKE SA, as `ipsec down` names it
};

// Every live session, L2TP and PPTP by the address their pppd gave the client (each account
// has its own), IKEv2 by the identity the client logged in with.
std::vector<Session> liveSessions(const Installation& in, const Accounts& accounts, time_t now);

// Ends each session: its pppd is asked to hang up, its IKE SA is deleted. Nobody else's
// session is touched. Returns what could not be done.
std::vector<std::string> endSessions(const std::vector<Session>& sessions);

// Has charon read /etc/ipsec.secrets again, so that a removed or changed IKEv2 login counts
// from now on, without a restart that would drop everyone.
host::Status reloadIpsecSecrets();

}  // namespace vpn
