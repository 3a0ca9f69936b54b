/*
 * Writes the SQL that reads FreeRADIUS's accounting table, turns the output back into structs and
 * lays them out as a listing for the console. A query and its reader are a pair: the reader takes
 * columns by position, so a change to one needs the same change in the other. The listing and the
 * Simultaneous-Use queries share one rule for a live session: no stop time, and a report within
 * the last 180 seconds (60 times 3).
 */
#include "vpn/fleet/accounting.h"

#include <fmt/format.h>

#include "vpn/fleet/sql_dialect.h"

namespace vpn::fleet {
namespace {

std::string protocolLabel(std::string_view nas) {
  if (nas == "l2tp") return "L2TP";
  if (nas == "pptp") return "PPTP";
  if (nas == "ikev2") return "IKEv2";
  return nas.empty() ? "-" : std::string(nas);
}

// 1572864 octets come out as "1.5 MiB".
std::string mebibytes(std::uint64_t octets) {
  return fmt::format("{:.1f} MiB", static_cast<double>(octets) / (1024.0 * 1024.0));
}

std::string orDash(std::string_view s) {
  return s.empty() ? "-" : std::string(s);
}

}  // namespace

// Joining a NULL with || makes the whole row NULL in SQL, so nullable columns go through coalesce.
// A session last heard of at 12:00:00 is still listed at 12:03:00 and left out a second later.
std::string openSessionsQuery(Engine e) {
  const Sql q{e};
  const std::string tab = " || " + q.tab() + " || ";
  return fmt::format(
      "SELECT coalesce({1}, '') {0} coalesce(username, '') {0} coalesce(nasportid, '') {0} "
      "coalesce({2}, '') {0} coalesce({3}, '') {0} coalesce(callingstationid, '') "
      "FROM radacct WHERE acctstoptime IS NULL AND {4} >= {5} - {6} "
      "ORDER BY acctstarttime, radacctid;\n",
      tab, q.address("nasipaddress"), q.address("framedipaddress"), q.utcText("acctstarttime"),
      q.lastReport(), q.now(), kInterimSeconds * kLostAfterIntervals);
}

std::vector<FleetSession> readOpenSessions(std::string_view output) {
  std::vector<FleetSession> out;
  // The query puts the client last while FleetSession has it fourth, hence f[5] ahead of f[3] and
  // f[4].
  for (const auto& f : outputRows(output, 6)) {
    out.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[5]),
                   std::string(f[3]), std::string(f[4])});
  }
  return out;
}

// A session counts wholly in the month it began: one that starts on the 31st and runs past
// midnight adds nothing to the new month. Open sessions count too, with the octets reported so
// far.
std::string monthlyUsageQuery(Engine e) {
  const Sql q{e};
  return fmt::format(
      "SELECT username || {0} || sum(coalesce(acctinputoctets, 0)) || {0} || "
      "sum(coalesce(acctoutputoctets, 0)) FROM radacct WHERE {1} >= {2} "
      "GROUP BY username ORDER BY username;\n",
      q.tab(), q.epoch("acctstarttime"), q.monthStart());
}

std::vector<MonthlyUsage> readMonthlyUsage(std::string_view output) {
  std::vector<MonthlyUsage> out;
  for (const auto& f : outputRows(output, 3)) out.push_back({std::string(f[0]), outputNumber(f[1]), outputNumber(f[2])});
  return out;
}

namespace {

// %l is the request's time in seconds (FreeRADIUS); the sql module escapes what it expands.
std::string liveSessionsOfTheAsker(Engine e) {
  // The doubled braces are fmt's escape: FreeRADIUS sees %{SQL-User-Name} and fills it in for the
  // login at hand.
  return fmt::format(
      "FROM radacct WHERE username = '%{{SQL-User-Name}}' AND nasportid = '%{{NAS-Identifier}}' "
      "AND acctstoptime IS NULL AND {} >= %l - {}",
      Sql{e}.lastReport(), kInterimSeconds * kLostAfterIntervals);
}

}  // namespace

std::string simultaneousCountQuery(Engine e) {
  // Count and rows share one FROM and WHERE, so they pick the same sessions.
  return "SELECT COUNT(*) " + liveSessionsOfTheAsker(e);
}

std::string simultaneousVerifyQuery(Engine e) {
  return "SELECT radacctid, acctsessionid, username, nasipaddress, nasportid, framedipaddress, "
         "callingstationid, framedprotocol " +
         liveSessionsOfTheAsker(e);
}

std::string fleetSessionsListing(const std::vector<FleetSession>& sessions,
                                 const std::vector<MonthlyUsage>& usage,
                                 const std::map<std::string, std::string>& servers) {
  // Pads short text to the width; longer text is kept whole and still gets one space after it.
  auto column = [](std::string_view text, size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out + " ";
  };
  std::string out = fmt::format("集群中的在线会话 ({} 个):\n", sessions.size());
  if (!sessions.empty()) {
    out += column("服务器", 12) + column("用户名", 16) + column("协议", 6) +
           column("地址", 15) + column("开始时间 (UTC)", 19) + "客户端\n";
  }
  for (const FleetSession& s : sessions) {
    const auto named = servers.find(s.server);
    out += column(named == servers.end() ? orDash(s.server) : named->second, 12) +
           column(s.name, 16) + column(protocolLabel(s.protocol), 6) +
           column(orDash(s.address), 15) + column(orDash(s.since), 19) + orDash(s.client) + "\n";
  }
  out += fmt::format("\n本月流量 (UTC 每月 1 日起，上传/下载，{} 人):\n", usage.size());
  for (const MonthlyUsage& u : usage) {
    out += column(u.name, 16) + column(mebibytes(u.in), 12) + mebibytes(u.out) + "\n";
  }
  return out;
}

}  // namespace vpn::fleet
