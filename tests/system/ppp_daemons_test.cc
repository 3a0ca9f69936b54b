#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_etc.h"
#include "isolated_run.h"
#include "skip.h"

namespace systemtest {
namespace {

using ::testing::AnyOf;

struct DaemonCase {
  std::string what;
  std::string l2tpPort, l2tpRange, pptpPort, pptpRange;
  std::string xl2tpdUdp;  // ports xl2tpd listens on; "" when it refused the file
  std::string pptpdTcp;   // ports pptpd listens on; "" when it refused the file
};

IsolatedRun startDaemons(const vpn::InstallAnswers& a) {
  return runOverDaemonFiles("ppp_daemons.sh", a);
}

// pptpd always takes 1723: the PPTP port the operator typed goes only into the ruleset.
TEST(PppDaemons, Xl2tpdAndPptpdListenWithTheGeneratedFiles) {
  if (auto why = isolationUnavailable({"xl2tpd", "pptpd", "pppd", "ss"})) VPN_SKIP(*why);
  const DaemonCase cases[] = {
      {"defaults", "1701", "10.10.10", "1723", "192.168.30", "1701 ", "1723 "},
      {"other ports and ranges", "1702", "10.20.30", "1800", "172.16.5", "1702 ", "1723 "},
      {"ranges typed wrongly", "1701", "10.10.300", "1723", "192.168.300", "", ""},
  };
  for (const DaemonCase& c : cases) {
    SCOPED_TRACE(c.what);
    vpn::InstallAnswers a = defaultAnswers();
    a.l2tpPort = c.l2tpPort;
    a.l2tpRange = c.l2tpRange;
    a.pptpPort = c.pptpPort;
    a.pptpRange = c.pptpRange;
    IsolatedRun run = startDaemons(a);
    if (auto why = run.skipReason()) VPN_SKIP(*why);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.fact("xl2tpd-udp"), c.xl2tpdUdp) << run.output;
    EXPECT_EQ(run.fact("xl2tpd-running"), c.xl2tpdUdp.empty() ? "no" : "yes") << run.output;
    EXPECT_EQ(run.fact("pptpd-tcp"), c.pptpdTcp) << run.output;
    EXPECT_EQ(run.fact("pptpd-running"), c.pptpdTcp.empty() ? "no" : "yes") << run.output;
  }
}

// 0: every option checked (dryrun); 4: this kernel has no PPP, which pppd tests only after
// reading the files. An unknown or malformed option gives 2.
TEST(PppDaemons, PppdAcceptsBothOptionFiles) {
  if (auto why = isolationUnavailable({"xl2tpd", "pptpd", "pppd", "ss"})) VPN_SKIP(*why);
  IsolatedRun run = startDaemons(defaultAnswers());
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.fact("pppd-l2tp-status"), AnyOf("0", "4")) << run.output;
  EXPECT_THAT(run.fact("pppd-pptp-status"), AnyOf("0", "4")) << run.output;
}

// Every address of a range can be online at once: .2 to .255, 254 sessions. The 255th is
// refused (there is no address left for it), but never one before.
TEST(PppDaemons, EveryAddressOfTheRangesOnlineAtOnce) {
  if (auto why = isolationUnavailable({"xl2tpd", "pptpd", "python3", "ss"})) VPN_SKIP(*why);
  IsolatedRun run = runOverDaemonFiles("ppp_capacity.sh", defaultAnswers(), {"256"},
                                       std::chrono::seconds(240));
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.fact("pptp-answered"), "254") << run.output;
  EXPECT_EQ(run.fact("pptp-refused"), "2") << run.output;
  EXPECT_EQ(run.fact("l2tp-calls"), "254") << run.output;
  EXPECT_EQ(run.fact("l2tp-refused"), "2") << run.output;
}

}  // namespace
}  // namespace systemtest
