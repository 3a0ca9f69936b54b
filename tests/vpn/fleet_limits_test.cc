// A person's limits in the store, on the real SQLite and PostgreSQL: kept and read back, and
// the live sessions past an end or a month's allowance found, each session in the month it
// began.
#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "vpn/fleet/accounting.h"
#include "vpn/fleet/limits.h"

namespace vpn::fleet {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(LimitsText, SaysWhatIsLeftAndWhatRefuses) {
  const std::time_t now = 1800000000;  // 2027-01-15 08:00 UTC
  const struct {
    Limits limits;
    std::uint64_t used;
    std::string said;
  } cases[] = {
      {{}, 0, ""},
      {{1806537600, {}}, 0, "到期 2027-04-01 00:00 UTC"},
      {{now, {}}, 0, "已过期 (2027-01-15 08:00 UTC)，不能登录"},
      {{{}, 5ull << 30}, 3ull << 29, "每月 5.0 GiB，本月剩余 3.5 GiB"},
      {{{}, 5 * kMiB}, 5 * kMiB, "每月 5.0 MiB，本月已用完，不能登录"},
      {{1806537600, 512 * kMiB}, 0, "到期 2027-04-01 00:00 UTC；每月 512.0 MiB，本月剩余 512.0 MiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(limitsText(c.limits, c.used, now), c.said);
  EXPECT_EQ(changeProblem({.end = std::optional<std::int64_t>(now)}, now),
            "结束时间 2027-01-15 08:00 UTC 已经过去");
  EXPECT_EQ(changeProblem({.end = std::optional<std::int64_t>(now + 60)}, now), "");
  EXPECT_EQ(changeProblem({.end = std::optional<std::int64_t>()}, now), "");
}

using Limited = EngineStore;
INSTANTIATE_TEST_SUITE_P(Engines, Limited, testing::Values(Engine::Sqlite, Engine::Postgresql),
                         [](const testing::TestParamInfo<Engine>& i) {
                           return std::string(driverOf(i.param).dialect);
                         });

TEST_P(Limited, TheLiveSessionsPastALimitAreFoundEachInItsOwnMonth) {
  const std::int64_t now = std::time(nullptr);
  std::tm tm{};
  const std::time_t t = now;
  gmtime_r(&t, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  const std::int64_t month = timegm(&tm);
  auto at = [&](std::int64_t s) {
    return sqlite() ? std::to_string(s) : fmt::format("to_timestamp({})", s);
  };
  // A session: who, on which server, begun when, last reported when (0: closed then), octets.
  auto session = [&](const std::string& id, const std::string& who, const std::string& server,
                     std::int64_t start, std::int64_t report, bool open, std::uint64_t octets) {
    return fmt::format(
        "INSERT INTO radacct (acctsessionid, acctuniqueid, username, nasipaddress, "
        "acctstarttime, acctupdatetime, acctstoptime, acctinputoctets, acctoutputoctets) VALUES "
        "('{0}', '{0}', '{1}', '{2}', {3}, {4}, {5}, {6}, {7});\n",
        id, who, server, at(start), at(report), open ? "NULL" : at(report), octets / 4,
        octets - octets / 4);
  };
  std::vector<StoreLogin> logins;
  for (const char* who : {"alice", "bob", "carol", "dave", "erin", "frank", "gina", "hana"}) {
    logins.push_back({who, Protocol::L2tp, "00112233445566778899AABBCCDDEEFF"});
  }
  auto end = [](std::int64_t e) { return LimitChange{.end = std::optional<std::int64_t>(e)}; };
  auto allowance = [](std::uint64_t a) {
    return LimitChange{.allowance = std::optional<std::uint64_t>(a)};
  };
  const std::string sql =
      "BEGIN;\n" + putLoginsStatements(logins) + limitsStatements("bob", end(now - 100)) +
      limitsStatements("carol", end(now + 3600)) + limitsStatements("dave", allowance(10 * kMiB)) +
      limitsStatements("erin", allowance(10 * kMiB)) +
      limitsStatements("frank", allowance(10 * kMiB)) + limitsStatements("gina", end(now - 100)) +
      limitsStatements("hana", end(now - 100)) + "COMMIT;\n" +
      session("a", "alice", "127.0.0.1", now - 600, now, true, 900 * kMiB) +
      session("b", "bob", "10.77.0.2", now - 600, now, true, 0) +
      session("c", "carol", "10.77.0.2", now - 600, now, true, 0) +
      // dave: 11 MiB this month, on two servers, one session live.
      session("d1", "dave", "127.0.0.1", month, month + 60, false, 6 * kMiB) +
      session("d2", "dave", "127.0.0.1", now - 60, now, true, 5 * kMiB) +
      // erin: 20 MiB in a session that began the second before this month, 1 MiB this one.
      session("e1", "erin", "127.0.0.1", month - 1, month + 600, false, 20 * kMiB) +
      session("e2", "erin", "10.77.0.2", now - 60, now, true, 1 * kMiB) +
      // frank: a live session begun last month that has carried 12 MiB.
      session("f", "frank", "10.77.0.2", month - 1, now, true, 12 * kMiB) +
      // gina's session ended; hana's server went silent long ago.
      session("g", "gina", "10.77.0.2", now - 600, now - 200, false, 0) +
      session("h", "hana", "10.77.0.2", now - 3600, now - 3000, true, 0);
  ASSERT_TRUE(run(sql).has_value());

  const auto limits = readLimits(*run(limitsQuery()));
  EXPECT_FALSE(limits.contains("alice"));
  ASSERT_TRUE(limits.contains("bob"));
  EXPECT_EQ(limits.at("bob").end, now - 100);
  EXPECT_EQ(limits.at("bob").allowance, std::nullopt);
  EXPECT_EQ(limits.at("dave").allowance, 10 * kMiB);

  auto over = [&] {
    std::vector<std::string> out;
    for (const OverLimit& o : readOverLimit(*run(overLimitQuery(GetParam())))) {
      out.push_back(o.name + " " + o.server + " " + o.limit);
    }
    return out;
  };
  EXPECT_THAT(over(), testing::ElementsAre("bob 10.77.0.2 end", "dave 127.0.0.1 allowance",
                                           "frank 10.77.0.2 allowance"));
  // -users counts erin's month as the check does.
  for (const MonthlyUsage& u : readMonthlyUsage(*run(monthlyUsageQuery(GetParam())))) {
    if (u.name == "erin") {
      EXPECT_EQ(u.in + u.out, 1 * kMiB);
    }
  }

  // Limits lifted, or the person gone, and nobody is past one.
  ASSERT_TRUE(run("BEGIN;\n" + limitsStatements("bob", {.end = std::optional<std::int64_t>()}) +
                  limitsStatements("dave", {.allowance = std::optional<std::uint64_t>()}) +
                  removeLoginsStatements("frank") + "COMMIT;\n")
                  .has_value());
  EXPECT_THAT(over(), testing::IsEmpty());
  const auto after = readLimits(*run(limitsQuery()));
  EXPECT_FALSE(after.contains("bob"));
  EXPECT_FALSE(after.contains("dave"));
  EXPECT_FALSE(after.contains("frank"));
  EXPECT_TRUE(after.contains("carol"));
}

}  // namespace
}  // namespace vpn::fleet
