// One device per L2TP/PPTP account, and a session is its account's: the hook the installation
// puts in /etc/ppp/ip-pre-up.d, run by Debian's own ip-pre-up among PPP links made of veth
// interfaces, with the environment pppd gives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_etc.h"
#include "isolated_run.h"
#include "skip.h"

namespace systemtest {
namespace {

using ::testing::MatchesRegex;

TEST(OneDevice, ANewLoginEndsOnlyItsOwnAccountsSession) {
  if (auto why = isolationUnavailable({"ip", "run-parts", "logger"})) VPN_SKIP(*why);
  IsolatedRun run = runOverDaemonFiles("one_device.sh", defaultAnswers());
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  for (const char* link : {"ppp0", "ppp1", "ppp3", "ppp6", "ppp7"}) {
    EXPECT_EQ(run.fact(std::string(link) + "-status"), "0") << link << run.output;
  }
  // Each login is noted with its pppd, the client's address and the account pppd authenticated.
  EXPECT_THAT(run.fact("ppp0-record"), MatchesRegex("[0-9]+\\|10\\.10\\.10\\.2\\|carol"))
      << run.output;
  EXPECT_THAT(run.fact("ppp3-record"), MatchesRegex("[0-9]+\\|10\\.10\\.10\\.2\\|carol"))
      << run.output;
  EXPECT_EQ(run.fact("ppp2-record"), "") << "another server's link" << run.output;
  // carol's other session ends and its link is gone before the new one comes up.
  EXPECT_EQ(run.fact("ppp0-ended"), "yes") << run.output;
  EXPECT_EQ(run.fact("ppp0-link"), "no") << run.output;
  EXPECT_EQ(run.fact("ppp3-seconds"), "0") << run.output;
  // Someone else, another server's link and a login still coming up are left alone.
  EXPECT_EQ(run.fact("ppp1-ended"), "no") << run.output;
  EXPECT_EQ(run.fact("ppp2-ended"), "no") << run.output;
  EXPECT_EQ(run.fact("ppp4-ended"), "no") << run.output;
  // A pppd that does not end when told is ended all the same, within a few seconds.
  EXPECT_EQ(run.fact("ppp5-ended"), "yes") << run.output;
  EXPECT_EQ(run.fact("ppp5-link"), "no") << run.output;
  EXPECT_LE(std::stoi("0" + run.fact("ppp6-seconds")), 8) << run.output;
  // A pid that is no longer that pppd's is never killed.
  EXPECT_EQ(run.fact("ppp8-comm"), "sleep") << run.output;
  // A login onto another account's live address, or one that nobody can say is its own, is
  // refused before its link comes up; the session that holds the address goes on.
  EXPECT_EQ(run.fact("ppp7-ended"), "yes") << run.output;
  EXPECT_EQ(run.fact("ppp11-ended"), "yes") << run.output;
  EXPECT_EQ(run.fact("ppp7-record"), "") << run.output;
  EXPECT_EQ(run.fact("ppp1-ended"), "no") << run.output;
  EXPECT_EQ(run.fact("ppp10-ended"), "no") << run.output;
}

}  // namespace
}  // namespace systemtest
