#include "vpn/fleet/accounting.h"

#include <charconv>

#include <fmt/format.h>

#include "host/text.h"

namespace vpn::fleet {
namespace {

// The rows of a query's output that have `count` fields. Fields are joined with tabs: a
// client's address as a daemon reports it may hold anything but a tab or a line feed.
std::vector<std::vector<std::string_view>> rows(std::string_view output, size_t count) {
  std::vector<std::vector<std::string_view>> out;
  for (std::string_view line : host::cutAtLineFeeds(output)) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() == count) out.push_back(std::move(fields));
  }
  return out;
}

std::uint64_t number(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::string protocolLabel(std::string_view nas) {
  if (nas == "l2tp") return "L2TP";
  if (nas == "pptp") return "PPTP";
  if (nas == "ikev2") return "IKEv2";
  return nas.empty() ? "-" : std::string(nas);
}

std::string mebibytes(std::uint64_t octets) {
  return fmt::format("{:.1f} MiB", static_cast<double>(octets) / (1024.0 * 1024.0));
}

std::string orDash(std::string_view s) {
  return s.empty() ? "-" : std::string(s);
}

// What the two engines write differently. FreeRADIUS keeps times as seconds since the epoch
// in SQLite, as timestamps with a time zone in PostgreSQL, and addresses as text in SQLite, as
// inet in PostgreSQL.
struct Sql {
  Engine engine;

  std::string tab() const { return engine == Engine::Sqlite ? "char(9)" : "chr(9)"; }
  std::string epoch(std::string_view time) const {
    return engine == Engine::Sqlite ? std::string(time)
                                    : fmt::format("extract(epoch from {})", time);
  }
  std::string now() const {
    return engine == Engine::Sqlite ? "CAST(strftime('%s', 'now') AS INTEGER)"
                                    : "extract(epoch from now())";
  }
  std::string monthStart() const {
    return engine == Engine::Sqlite
               ? "CAST(strftime('%s', 'now', 'start of month') AS INTEGER)"
               : "extract(epoch from date_trunc('month', now() AT TIME ZONE 'UTC') AT TIME ZONE "
                 "'UTC')";
  }
  std::string utcText(std::string_view time) const {
    return engine == Engine::Sqlite
               ? fmt::format("datetime({}, 'unixepoch')", time)
               : fmt::format("to_char({} AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')", time);
  }
  std::string address(std::string_view column) const {
    return engine == Engine::Sqlite ? std::string(column) : fmt::format("host({})", column);
  }
  // The last report of a session, in seconds.
  std::string lastReport() const { return epoch("coalesce(acctupdatetime, acctstarttime)"); }
};

}  // namespace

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
  for (const auto& f : rows(output, 6)) {
    out.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[5]),
                   std::string(f[3]), std::string(f[4])});
  }
  return out;
}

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
  for (const auto& f : rows(output, 3)) out.push_back({std::string(f[0]), number(f[1]), number(f[2])});
  return out;
}

namespace {

// %l is the request's time in seconds (FreeRADIUS); the sql module escapes what it expands.
std::string liveSessionsOfTheAsker(Engine e) {
  return fmt::format(
      "FROM radacct WHERE username = '%{{SQL-User-Name}}' AND nasportid = '%{{NAS-Identifier}}' "
      "AND acctstoptime IS NULL AND {} >= %l - {}",
      Sql{e}.lastReport(), kInterimSeconds * kLostAfterIntervals);
}

}  // namespace

std::string simultaneousCountQuery(Engine e) {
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
