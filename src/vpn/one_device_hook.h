#pragma once

// /etc/ppp/ip-pre-up.d/vpn-one-device, which pppd runs (through Debian's /etc/ppp/ip-pre-up)
// for every link just before it comes up. No I/O.

#include <string>

#include "vpn/accounts/layout.h"

namespace vpn {

// Where the hook notes who each live PPP link belongs to: one file per interface, named after
// it, holding sessionRecordText. /run is emptied at boot, as the links are.
inline constexpr const char* kSessionRecordDir = "/run/vpn-installer-sessions";

// One device per L2TP/PPTP account, and a session is its account's: each account always gets
// its one address, so a second login would share it with the first session and break both.
// - A new login of the same account (pppd's PEERNAME) takes the address over: the older
//   session ends as pppd ends one, before this link comes up.
// - A login that lands on an address that another account's live session holds (an operator's
//   own account with "*" for its address, whose client may pick any) is refused: its own pppd
//   is ended before the link comes up, and the live session is left alone.
// - The link is noted under kSessionRecordDir with its account, for the commands that list
//   and end sessions.
// Links with other local addresses (other servers, uplinks) are left alone.
std::string oneDeviceHook(const ClientRanges& ranges);

}  // namespace vpn
