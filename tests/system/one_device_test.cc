// One device per L2TP/PPTP account: the hook the installation puts in /etc/ppp/ip-pre-up.d,
// run by Debian's own ip-pre-up among PPP links made of veth interfaces.
#include <gtest/gtest.h>

#include "generated_etc.h"
#include "isolated_run.h"
#include "skip.h"

namespace systemtest {
namespace {

TEST(OneDevice, ANewLoginEndsOnlyTheSessionHoldingItsAddress) {
  if (auto why = isolationUnavailable({"ip", "run-parts", "logger"})) VPN_SKIP(*why);
  IsolatedRun run = runOverDaemonFiles("one_device.sh", defaultAnswers());
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.fact("ppp3-status"), "0") << run.output;
  // The account's other session ends and its link is gone before the new one comes up.
  EXPECT_EQ(run.fact("ppp0-ended"), "yes") << run.output;
  EXPECT_EQ(run.fact("ppp0-link"), "no") << run.output;
  EXPECT_EQ(run.fact("ppp3-seconds"), "0") << run.output;
  // Someone else, another server's link and a login still coming up are left alone.
  EXPECT_EQ(run.fact("ppp1-ended"), "no") << run.output;
  EXPECT_EQ(run.fact("ppp2-ended"), "no") << run.output;
  EXPECT_EQ(run.fact("ppp4-ended"), "no") << run.output;
  // A pppd that does not end when told is ended all the same, within a few seconds.
  EXPECT_EQ(run.fact("ppp6-status"), "0") << run.output;
  EXPECT_EQ(run.fact("ppp5-ended"), "yes") << run.output;
  EXPECT_EQ(run.fact("ppp5-link"), "no") << run.output;
  EXPECT_LE(std::stoi("0" + run.fact("ppp6-seconds")), 8) << run.output;
}

}  // namespace
}  // namespace systemtest
