#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_etc.h"
#include "isolated_run.h"
#include "skip.h"

namespace systemtest {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;

// A second xl2tpd dials in as a client would once IPsec is up. pppd is started by the server
// for the call with the generated option file; it ends with 4 when the kernel has no PPP,
// which pppd tests only after reading its options, and with 2 when it refuses an option.
TEST(L2tpDialIn, ServerTakesTheCallAndStartsPppdWithTheGeneratedOptions) {
  if (auto why = isolationUnavailable({"xl2tpd", "pppd", "ss"})) VPN_SKIP(*why);
  IsolatedRun run = runOverDaemonFiles("l2tp_dial.sh", defaultAnswers());
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.fact("tunnel"), "yes") << run.output;
  EXPECT_EQ(run.fact("call"), "yes") << run.output;
  // Server side .1, the first address of the pool .2, and the name the accounts are kept under.
  EXPECT_THAT(run.fact("pppd-args"), HasSubstr(" 10.10.10.1:10.10.10.2 ")) << run.output;
  EXPECT_THAT(run.fact("pppd-args"), HasSubstr(" name l2tpd ")) << run.output;
  EXPECT_THAT(run.fact("pppd-args"), HasSubstr(" file /etc/ppp/options.xl2tpd ")) << run.output;
  EXPECT_THAT(run.fact("pppd-exit"), AnyOf("4", "")) << run.output;
  if (run.fact("pppd-exit") == "4") {
    EXPECT_THAT(run.fact("pppd-said"), HasSubstr("/dev/ppp")) << run.output;
  }
}

}  // namespace
}  // namespace systemtest
