#pragma once

// The sessions live on this server now, found through the kernel's PPP links, the pppd
// behind each and charon's IKE SAs, and the way to end them one by one.

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "vpn/accounts/accounts.h"
#include "vpn/installation.h"

namespace vpn {

struct Session {
  // Who logged in: the account pppd authenticated, as the one-device hook noted it, or the
  // identity charon took, named as the files name that person. Empty when nothing says.
  std::string account;
  std::string protocol;  // "L2TP", "PPTP" or "IKEv2"
  std::string client;    // the client's public address; empty when nothing says
  time_t since = 0;      // when it began; 0 when nothing says
  pid_t pppd = 0;        // L2TP and PPTP: the pppd that carries it
  std::string ikeSa;     // IKEv2: the IKE SA, as `ipsec down` names it
};

// Every live session. A PPP link that the hook did not note (one older than the hook) is
// taken for the session of the account that holds its address in `accounts`.
std::vector<Session> liveSessions(const Installation& in, const Accounts& accounts, time_t now);

// Whether `s` is a session of the person `name`: the account pppd authenticated, or an
// identity that charon takes for that name.
bool sessionOf(const Session& s, const std::string& name);

// Ends each session: its pppd is asked to hang up, its IKE SA is deleted. Nobody else's
// session is touched. Returns what could not be done.
std::vector<std::string> endSessions(const std::vector<Session>& sessions);

// Whether charon runs, so that it must reread its secrets now; one that does not reads them
// when it starts.
bool charonRunning();

// Has charon read /etc/ipsec.secrets again, so that a removed or changed IKEv2 login counts
// from now on, without a restart that would drop everyone.
host::Status reloadIpsecSecrets();

}  // namespace vpn
