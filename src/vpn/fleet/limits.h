#pragma once

// A person's limits, kept in the store beside their logins: an end (FreeRADIUS's own Expiration
// check item, seconds since the epoch) and a monthly allowance of traffic, in and out together
// (the store's own check item). FreeRADIUS refuses the login past either on every server of the
// fleet; the hub's timer ends the live sessions that pass one. Months are UTC months, as -users
// counts them. No I/O.

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {

inline constexpr std::string_view kEndAttribute = "Expiration";
inline constexpr std::string_view kAllowanceAttribute = "Vpn-Installer-Monthly-Octets";
inline constexpr int kAllowanceAttributeNumber = 3102;

// The largest allowance taken: a million GiB a month is no limit anyone means.
inline constexpr std::uint64_t kAllowanceMaxGiB = 1'000'000;
// FreeRADIUS keeps a date in 32 bits without sign: nothing after 2105 fits.
inline constexpr int kLastEndYear = 2100;

struct Limits {
  std::optional<std::int64_t> end = {};         // the moment no login is taken any more
  std::optional<std::uint64_t> allowance = {};  // octets a month
};

// What the command line asks of a person's limits: each one left as it is (nullopt), set, or
// removed ("none").
struct LimitChange {
  std::optional<std::optional<std::int64_t>> end = {};
  std::optional<std::optional<std::uint64_t>> allowance = {};

  bool empty() const { return !end && !allowance; }
};

// `before` with `change` made.
Limits limitsAfter(Limits before, const LimitChange& change);

// -until: "YYYY-MM-DD" (through that day: the end is the next day's midnight),
// "YYYY-MM-DDTHH:MM" (that minute), both UTC, or "none". Why not, in words for the flag's
// message.
host::Result<std::optional<std::int64_t>> parseEnd(std::string_view text);
// -allowance: a whole number of GB or MB (GiB and MiB: 1 GB = 1024 MB = 2^30 bytes), or "none".
host::Result<std::optional<std::uint64_t>> parseAllowance(std::string_view text);

// Why the change cannot be made at `now` (an end already past); empty when it can.
std::string changeProblem(const LimitChange& change, std::time_t now);

// The statements that put `change` into the store for `name`, in the caller's transaction.
std::string limitsStatements(std::string_view name, const LimitChange& change);

// The query for every person's limits, and its output read back by name.
std::string limitsQuery();
std::map<std::string, Limits> readLimits(std::string_view output);

// "2027-03-31 23:59 UTC"; "5.0 GiB", "512.0 MiB".
std::string endText(std::int64_t end);
std::string sizeText(std::uint64_t octets);

// What -users says of one person's limits at `now`, with `used` octets this month; empty for a
// person without limits. A limit that refuses them now says so.
std::string limitsText(const Limits& limits, std::uint64_t used, std::time_t now);

// authorize's policy, after the store found the person: past the end, or with the month's
// traffic used, an Access-Reject with a Reply-Message that names the limit; before the end,
// pppd is told to end the session then (Session-Timeout, from FreeRADIUS's expiration module);
// an IKEv2 session is the hub's timer's to end.
std::string radiusLimitsPolicy(Engine e);
// The texts of the Reply-Message: clients show them, and print any byte as it comes.
inline constexpr std::string_view kEndedMessage = "Account expired";
inline constexpr std::string_view kAllowanceUsedMessage = "Monthly traffic allowance used up";

// The live sessions of people past a limit: who, on which server (the address its daemon asked
// from), and which limit ("end" or "allowance"). A session counts in the month it began, as
// -users counts it.
struct OverLimit {
  std::string name;
  std::string server;
  std::string limit;
};
std::string overLimitQuery(Engine e);
std::vector<OverLimit> readOverLimit(std::string_view output);

// The hub's timer that runs -enforcelimits: every kEnforceSeconds, so that a session past its
// end ends within that, and one past its allowance within a report interval and that.
inline constexpr std::string_view kLimitsUnit = "vpn-installer-limits";
inline constexpr int kEnforceSeconds = 15;
std::string limitsServiceUnit(std::string_view program);
std::string limitsTimerUnit();

}  // namespace vpn::fleet
