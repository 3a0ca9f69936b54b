#pragma once

// What the store's two engines write differently, for the queries the program and FreeRADIUS
// run on the accounting, and the tab-separated rows those queries print. No I/O.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "host/text.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {

// FreeRADIUS keeps times as seconds since the epoch in SQLite, as timestamps with a time zone
// in PostgreSQL, and addresses as text in SQLite, as inet in PostgreSQL. Months are UTC's.
struct Sql {
  Engine engine;

  bool sqlite() const { return engine == Engine::Sqlite; }
  std::string tab() const { return sqlite() ? "char(9)" : "chr(9)"; }
  std::string epoch(std::string_view time) const {
    return sqlite() ? std::string(time) : fmt::format("extract(epoch from {})", time);
  }
  std::string now() const {
    return sqlite() ? "CAST(strftime('%s', 'now') AS INTEGER)" : "extract(epoch from now())";
  }
  std::string monthStart() const { return monthStartOf(sqlite() ? "'now'" : "now()", 0); }
  // The first second of the month `time` falls in, `later` months on, in seconds.
  std::string monthStartOf(std::string_view time, int later) const {
    if (sqlite()) {
      const std::string from = time == "'now'" ? std::string(time) : fmt::format("{}, 'unixepoch'", time);
      return fmt::format("CAST(strftime('%s', {}, 'start of month'{}) AS INTEGER)", from,
                         later ? fmt::format(", '+{} months'", later) : std::string());
    }
    // (AT TIME ZONE binds tighter than +.)
    return fmt::format("extract(epoch from (date_trunc('month', {} AT TIME ZONE 'UTC'){}) AT TIME "
                       "ZONE 'UTC')",
                       time, later ? fmt::format(" + interval '{} months'", later) : std::string());
  }
  std::string utcText(std::string_view time) const {
    return sqlite() ? fmt::format("datetime({}, 'unixepoch')", time)
                    : fmt::format("to_char({} AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')", time);
  }
  std::string address(std::string_view column) const {
    return sqlite() ? std::string(column) : fmt::format("host({})", column);
  }
  // The last report of a session (of the table named `of`), in seconds.
  std::string lastReport(std::string_view of = "") const {
    const std::string p = of.empty() ? std::string() : std::string(of) + ".";
    return epoch(fmt::format("coalesce({0}acctupdatetime, {0}acctstarttime)", p));
  }
};

// The rows of a query's output that have `count` fields. Fields are joined with tabs: a
// client's address as a daemon reports it may hold anything but a tab or a line feed.
inline std::vector<std::vector<std::string_view>> outputRows(std::string_view output,
                                                             size_t count) {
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

inline std::uint64_t outputNumber(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace vpn::fleet
