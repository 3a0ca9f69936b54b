#pragma once

// Who is online on every server of the fleet, and how much each person used this month, as
// FreeRADIUS's accounting table (radacct) in the store holds them: every server's daemons send
// it Start, Interim and Stop. No I/O.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vpn/fleet/settings.h"

namespace vpn::fleet {

// How often the daemons report a live session (the Access-Accept's Acct-Interim-Interval), and
// after how many silent intervals a session counts as gone: neither pppd nor charon says
// Accounting-Off when its server crashes or reboots. A silent session's row is left as it is,
// only the queries that read leave it out: a session that reports again (the hub back from a
// reboot, the link back after an outage) is live again, counted and listed.
inline constexpr int kInterimSeconds = 60;
inline constexpr int kLostAfterIntervals = 3;

struct FleetSession {
  std::string server;    // the address the server's daemon asked from
  std::string name;
  std::string protocol;  // the daemon: l2tp, pptp or ikev2
  std::string client;    // where the person connects from, as the daemon reports it
  std::string address;   // the address the person was given
  std::string since;     // "YYYY-MM-DD HH:MM:SS", UTC
};

struct MonthlyUsage {
  std::string name;
  std::uint64_t in = 0;   // from the person's device (upload)
  std::uint64_t out = 0;  // to it (download)
};

// The live sessions (open, and reported within kLostAfterIntervals intervals), oldest first,
// and the query's output read back.
std::string openSessionsQuery(Engine e);
std::vector<FleetSession> readOpenSessions(std::string_view output);

// Each person's octets of sessions begun since the first of this month (UTC), by name.
std::string monthlyUsageQuery(Engine e);
std::vector<MonthlyUsage> readMonthlyUsage(std::string_view output);

// FreeRADIUS's Simultaneous-Use queries (with its expansions for the name and the daemon that
// asks, pppd's for L2TP or PPTP): the person's open sessions of that daemon on any server of
// the fleet, less those no report has kept alive, so that a server that went down without a
// word does not lock its people out for ever. The count, and the rows in the columns
// FreeRADIUS reads.
std::string simultaneousCountQuery(Engine e);
std::string simultaneousVerifyQuery(Engine e);

// The listing: sessions by server (`servers` names each address; others show as they are),
// then the month's usage.
std::string fleetSessionsListing(const std::vector<FleetSession>& sessions,
                                 const std::vector<MonthlyUsage>& usage,
                                 const std::map<std::string, std::string>& servers);

}  // namespace vpn::fleet
