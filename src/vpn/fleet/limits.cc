/*
 * Turns a person's end time and monthly allowance from command-line text into radcheck rows, and
 * reads those rows back for display. The same two attributes are enforced in two places: the
 * policy text refuses a login, and the over-limit query finds sessions already open, for the
 * service that the timer starts. Both add up radacct octets by the month a session began, and must
 * keep counting alike, or a login could be accepted and then ended at once. Nothing here runs a
 * statement: the functions return text for the caller to use, or parse output the caller hands in.
 */
#include "vpn/fleet/limits.h"

#include <fmt/format.h>

#include "host/quoting.h"
#include "host/text.h"
#include "vpn/fleet/accounting.h"
#include "vpn/fleet/sql_dialect.h"

namespace vpn::fleet {
namespace {

using EndResult = host::Result<std::optional<std::int64_t>>;
using AllowanceResult = host::Result<std::optional<std::uint64_t>>;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// `digits` as a number when it is nothing but 1 to 9 decimal digits.
std::optional<int> digitsValue(std::string_view digits) {
  // Nine digits give at most 999999999, which fits a 32-bit int, so the loop cannot overflow.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The UTC moment of a calendar minute; nullopt when there is no such minute (the 30th of
// February, hour 24).
std::optional<std::int64_t> utcMoment(int year, int month, int day, int hour, int minute) {
  // Hour and minute must be bounded here, because the comparison below looks only at the date:
  // 10:60 would become 11:00 on the same day and pass. The last day of the month is left to that
  // comparison.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
  const std::time_t t = timegm(&tm);
  std::tm back{};
  gmtime_r(&t, &back);
  // timegm carries excess days over instead of failing: 30 February 2027 comes back as 2 March, so
  // the month differs and the date is refused.
  if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(t);
}

std::string utc(std::int64_t t, const char* format) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  // endText's format fills 20 characters and the terminator. strftime leaves the buffer's contents
  // undefined when the result does not fit, so a longer format needs more room.
  char out[32];
  std::strftime(out, sizeof out, format, &tm);
  return out;
}

// What the store's rows of one limit say, as its column holds it.
std::string rowSql(std::string_view name, std::string_view attribute,
                   const std::optional<std::string>& value) {
  // Deleting first leaves one row per person and attribute however often a limit is set, and is
  // the whole job when `value` is nullopt. Between the two statements the person has no such
  // limit, hence the need for one transaction around them.
  const std::string who = host::sqlString(name);
  std::string sql = fmt::format("DELETE FROM radcheck WHERE username = {} AND attribute = {};\n",
                                who, host::sqlString(attribute));
  if (value) {
    sql += fmt::format(
        "INSERT INTO radcheck (username, attribute, op, value) VALUES ({}, {}, ':=', {});\n", who,
        host::sqlString(attribute), host::sqlString(*value));
  }
  return sql;
}

}  // namespace

// The outer optional says whether a limit was asked about, the inner one what it becomes. An inner
// nullopt therefore clears the limit, while an outer one leaves `before` as it was.
Limits limitsAfter(Limits before, const LimitChange& change) {
  if (change.end) before.end = *change.end;
  if (change.allowance) before.allowance = *change.allowance;
  return before;
}

EndResult parseEnd(std::string_view text) {
  if (text == "none") return EndResult(std::optional<std::int64_t>());
  const bool withTime = text.size() == 16 && text[10] == 'T' && text[13] == ':';
  // The length is settled before any character is indexed, so text[4] and text[7] exist;
  // `withTime` guards its own indexes the same way.
  if (!(text.size() == 10 || withTime) || text[4] != '-' || text[7] != '-') {
    return EndResult::failure("not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM, UTC) or none");
  }
  const auto year = digitsValue(text.substr(0, 4)), month = digitsValue(text.substr(5, 2)),
             day = digitsValue(text.substr(8, 2));
  const auto hour = withTime ? digitsValue(text.substr(11, 2)) : std::optional<int>(0);
  const auto minute = withTime ? digitsValue(text.substr(14, 2)) : std::optional<int>(0);
  if (!year || !month || !day || !hour || !minute) {
    return EndResult::failure("not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM, UTC) or none");
  }
  // The latest end accepted by day is 2100-12-31, stored as midnight of 2101-01-01, which still
  // fits 32 unsigned bits.
  if (*year > kLastEndYear) return EndResult::failure(fmt::format("later than {}", kLastEndYear));
  // For "2027-03-31" this is that day's midnight, and the 24 * 3600 added below makes it
  // 2027-04-01 00:00. UTC has no clock changes, so a day always has that length here.
  const auto moment = utcMoment(*year, *month, *day, *hour, *minute);
  if (!moment) return EndResult::failure("no such day or time");
  // A day is the last one of access: the end is its midnight.
  return EndResult(std::optional<std::int64_t>(withTime ? *moment : *moment + 24 * 3600));
}

AllowanceResult parseAllowance(std::string_view text) {
  if (text == "none") return AllowanceResult(std::optional<std::uint64_t>());
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Everything after the digits is the unit, so "50 GB" leaves " gb" and is refused, as is a bare
  // "50". A scale of 0 marks a unit that is not known.
  const std::string unit = host::asciiLower(text.substr(digits));
  const std::uint64_t scale = unit == "gb" || unit == "g" || unit == "gib"   ? kGiB
                              : unit == "mb" || unit == "m" || unit == "mib" ? kMiB
                                                                             : 0;
  const auto amount = digitsValue(text.substr(0, digits));
  if (!amount || scale == 0) {
    return AllowanceResult::failure("not a whole number of GB or MB (50GB, 500MB) or none");
  }
  if (*amount == 0) return AllowanceResult::failure("an allowance of nothing (to stop a person, use -until or -deluser)");
  // Widened before multiplying: at most 999999999 * 2^30, about 1.07e18, fits 64 bits, so the
  // range test below sees the true product.
  const std::uint64_t octets = static_cast<std::uint64_t>(*amount) * scale;
  if (octets > kAllowanceMaxGiB * kGiB) {
    return AllowanceResult::failure(fmt::format("more than {} GB a month", kAllowanceMaxGiB));
  }
  return AllowanceResult(std::optional<std::uint64_t>(octets));
}

std::string changeProblem(const LimitChange& change, std::time_t now) {
  // The three tests ask in turn whether the end changes, whether it is set rather than removed,
  // and whether it has passed. An end equal to `now` counts as past, as it does in limitsText and
  // overLimitQuery.
  if (change.end && *change.end && **change.end <= now) {
    return "结束时间 " + endText(**change.end) + " 已经过去";
  }
  return "";
}

// A limit left as it is yields no statement, a removed one only the DELETE, a set one the DELETE
// and the INSERT. An empty change gives an empty text.
std::string limitsStatements(std::string_view name, const LimitChange& change) {
  std::string sql;
  if (change.end) {
    sql += rowSql(name, kEndAttribute,
                  *change.end ? std::optional(std::to_string(**change.end)) : std::nullopt);
  }
  if (change.allowance) {
    sql += rowSql(name, kAllowanceAttribute,
                  *change.allowance ? std::optional(std::to_string(**change.allowance))
                                    : std::nullopt);
  }
  return sql;
}

std::string limitsQuery() {
  return fmt::format(
      "SELECT username, attribute, value FROM radcheck WHERE attribute IN ({}, {}) "
      "ORDER BY username;\n",
      host::sqlString(kEndAttribute), host::sqlString(kAllowanceAttribute));
}

std::map<std::string, Limits> readLimits(std::string_view output) {
  std::map<std::string, Limits> out;
  for (std::string_view line : host::lines(output)) {
    // Names hold no "|"; the attribute and the value are the last two fields.
    const size_t second = line.rfind('|');
    // A bar at position 0 is skipped because second - 1 would wrap round and the next search would
    // cover the whole line.
    if (second == std::string_view::npos || second == 0) continue;
    const size_t first = line.rfind('|', second - 1);
    if (first == std::string_view::npos) continue;
    const std::string name(line.substr(0, first));
    const std::string_view attribute = line.substr(first + 1, second - first - 1);
    const std::uint64_t value = outputNumber(host::trimBlank(line.substr(second + 1)));
    // Indexing creates the entry on first use, so a person's two rows meet in one Limits and a row
    // with another attribute adds nobody.
    if (attribute == kEndAttribute) out[name].end = static_cast<std::int64_t>(value);
    if (attribute == kAllowanceAttribute) out[name].allowance = value;
  }
  return out;
}

std::string endText(std::int64_t end) { return utc(end, "%Y-%m-%d %H:%M UTC"); }

std::string sizeText(std::uint64_t octets) {
  // Values just below 1 GiB stay in MiB and round up: 2^30 - 1 octets read "1024.0 MiB".
  if (octets >= kGiB) return fmt::format("{:.1f} GiB", static_cast<double>(octets) / kGiB);
  return fmt::format("{:.1f} MiB", static_cast<double>(octets) / kMiB);
}

std::string limitsText(const Limits& limits, std::uint64_t used, std::time_t now) {
  std::vector<std::string> parts;
  if (limits.end) {
    parts.push_back(*limits.end <= now ? "已过期 (" + endText(*limits.end) + ")，不能登录"
                                       : "到期 " + endText(*limits.end));
  }
  if (limits.allowance) {
    const std::uint64_t a = *limits.allowance;
    // The comparison also protects the subtraction: both numbers are unsigned, and a - used would
    // wrap once the use exceeds the allowance.
    parts.push_back(used >= a ? "每月 " + sizeText(a) + "，本月已用完，不能登录"
                              : "每月 " + sizeText(a) + "，本月剩余 " + sizeText(a - used));
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "；") + p;
  return out;
}

std::string radiusLimitsPolicy(Engine e) {
  // The inner coalesce counts missing octets as 0, and the outer one turns the empty sum of a
  // person without sessions this month into 0. A query that works thus gives a number, and the
  // policy can take anything else as a store that did not answer.
  const Sql q{e};
  // In an xlat, "%" stands for itself only doubled.
  const std::string used = fmt::format(
      "SELECT coalesce(sum(coalesce(acctinputoctets, 0) + coalesce(acctoutputoctets, 0)), 0) "
      "FROM radacct WHERE username = 'USER' AND {} >= {}",
      q.epoch("acctstarttime"), q.monthStart());
  std::string xlat;
  for (char c : used) xlat += c == '%' ? std::string("%%") : std::string(1, c);
  // The name goes in after the doubling, since "%{User-Name}" must keep its single "%" to be
  // expanded. The 6 is the length of 'USER' with its quotes.
  const size_t user = xlat.find("'USER'");
  xlat.replace(user, 6, "'%{User-Name}'");
  // Doubled braces come out single, while `xlat` is an argument and its own braces are left alone.
  // The end is tested before the allowance, so a person past both is told of the end, just as
  // overLimitQuery reports "end" for them.
  return fmt::format(
      "\t\t# The person's limits. Past the end, or with this month's traffic used (UTC months,\n"
      "\t\t# sessions counted in the month they began), no login, and the reply says why.\n"
      "\t\t# Before the end, expiration tells pppd to end the session then (Session-Timeout).\n"
      "\t\t# (Its own log line names the end.)\n"
      "\t\texpiration {{\n"
      "\t\t\tuserlock = 1\n"
      "\t\t}}\n"
      "\t\tif (userlock) {{\n"
      "\t\t\tupdate reply {{\n"
      "\t\t\t\t&Reply-Message := \"{0}\"\n"
      "\t\t\t}}\n"
      "\t\t\treject\n"
      "\t\t}}\n"
      "\t\t# charon takes Session-Timeout as the time to authenticate again, less its margin:\n"
      "\t\t# in the last minutes before the end it would have the device do so over and over.\n"
      "\t\t# The hub's timer ends an IKEv2 session at the end instead.\n"
      "\t\tif (&NAS-Identifier == \"{4}\") {{\n"
      "\t\t\tupdate reply {{\n"
      "\t\t\t\t&Session-Timeout !* ANY\n"
      "\t\t\t}}\n"
      "\t\t}}\n"
      "\t\tif (&control:{1}) {{\n"
      "\t\t\tupdate control {{\n"
      "\t\t\t\t&Tmp-String-0 := \"%{{sql:{2}}}\"\n"
      "\t\t\t}}\n"
      "\t\t\t# A store that cannot say decides nothing, as above.\n"
      "\t\t\tif (&control:Tmp-String-0 !~ /^[0-9]+$/) {{\n"
      "\t\t\t\tdo_not_respond\n"
      "\t\t\t}}\n"
      "\t\t\tupdate control {{\n"
      "\t\t\t\t&Tmp-Integer64-0 := &control:Tmp-String-0\n"
      "\t\t\t}}\n"
      "\t\t\tif (&control:Tmp-Integer64-0 >= &control:{1}) {{\n"
      "\t\t\t\tupdate request {{\n"
      "\t\t\t\t\t&Module-Failure-Message := \"{3}\"\n"
      "\t\t\t\t}}\n"
      "\t\t\t\tupdate reply {{\n"
      "\t\t\t\t\t&Reply-Message := \"{3}\"\n"
      "\t\t\t\t}}\n"
      "\t\t\t\treject\n"
      "\t\t\t}}\n"
      "\t\t}}\n",
      kEndedMessage, kAllowanceAttribute, xlat, kAllowanceUsedMessage, kIkev2Nas);
}

std::string overLimitQuery(Engine e) {
  const Sql q{e};
  const std::string tab = " || " + q.tab() + " || ";
  // Without a row the subquery is NULL, and so is a comparison with it, so a person without that
  // limit is not selected by it. The column holds text, hence the cast. PostgreSQL refuses a
  // second row here; rowSql's DELETE keeps it to one.
  auto limit = [](std::string_view attribute) {
    return fmt::format(
        "(SELECT CAST(c.value AS BIGINT) FROM radcheck c WHERE c.username = s.username AND "
        "c.attribute = {})",
        host::sqlString(attribute));
  };
  // The octets of the person's sessions begun in the month this one began.
  const std::string used = fmt::format(
      "(SELECT coalesce(sum(coalesce(u.acctinputoctets, 0) + coalesce(u.acctoutputoctets, 0)), 0) "
      "FROM radacct u WHERE u.username = s.username AND {0} >= {1} AND {0} < {2})",
      q.epoch("u.acctstarttime"), q.monthStartOf("s.acctstarttime", 0),
      q.monthStartOf("s.acctstarttime", 1));
  // Stands both in the WHERE and in the CASE, so the reason reported follows the same test that
  // selected the session.
  const std::string ended = fmt::format("{} <= {}", limit(kEndAttribute), q.now());
  // Only sessions without a stop time that reported within kInterimSeconds * kLostAfterIntervals
  // count as live. A session begun on 31 March and still open on 1 April is measured against
  // March's total, not April's. DISTINCT folds a person's several sessions on one server into one
  // line when the limit is the same.
  return fmt::format(
      "SELECT DISTINCT s.username {0} coalesce({1}, '') {0} CASE WHEN {2} THEN 'end' ELSE "
      "'allowance' END FROM radacct s WHERE s.acctstoptime IS NULL AND {3} >= {4} - {5} "
      "AND ({2} OR {6} <= {7}) ORDER BY 1;\n",
      tab, q.address("s.nasipaddress"), ended, q.lastReport("s"), q.now(),
      kInterimSeconds * kLostAfterIntervals, limit(kAllowanceAttribute), used);
}

std::vector<OverLimit> readOverLimit(std::string_view output) {
  std::vector<OverLimit> out;
  // The 3 matches the columns overLimitQuery joins with tabs: name, server, limit.
  for (const auto& f : outputRows(output, 3)) {
    out.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2])});
  }
  return out;
}

std::string limitsServiceUnit(std::string_view program) {
  // A oneshot unit counts as starting until its command ends, so the timer does not start a second
  // run beside a slow one.
  return fmt::format(
      "[Unit]\n"
      "Description=vpn-installer: end the sessions of people past their limits\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n"
      "ExecStart={} -enforcelimits\n",
      program);
}

std::string limitsTimerUnit() {
  // OnUnitActiveSec counts from the unit's last activation, so OnBootSec is needed for the first
  // run after a boot. AccuracySec is set because systemd's default of one minute would drown an
  // interval of 15 seconds.
  return fmt::format(
      "[Unit]\n"
      "Description=vpn-installer: end the sessions of people past their limits, every {0} s\n"
      "\n"
      "[Timer]\n"
      "OnBootSec={0}s\n"
      "OnUnitActiveSec={0}s\n"
      "AccuracySec=1s\n"
      "\n"
      "[Install]\n"
      "WantedBy=timers.target\n",
      kEnforceSeconds);
}

}  // namespace vpn::fleet
