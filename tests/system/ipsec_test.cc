#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "generated_etc.h"
#include "host/files.h"
#include "isolated_run.h"
#include "skip.h"

namespace systemtest {
namespace {

using ::testing::StartsWith;

// The far end as a phone would dial in: IKEv1 main mode with the key, then a transport-mode
// quick mode for UDP to the L2TP port. The key goes in hex so that no quoting rule of the
// secrets file is shared with the server's side.
void writeClient(const std::string& root, const std::string& serverId, const std::string& port,
                 const std::string& key, bool wrongKey) {
  put(root + "/etc/ipsec.conf",
      fmt::format("conn l2tp\n"
                  "    keyexchange=ikev1\n"
                  "    authby=secret\n"
                  "    ike=aes128-sha1-modp1024!\n"
                  "    esp=aes128-sha1!\n"
                  "    left=10.10.10.5\n"
                  "    leftprotoport=17/1701\n"
                  "    right=10.10.10.1\n"
                  "    rightid={}\n"
                  "    rightprotoport=17/{}\n"
                  "    type=transport\n"
                  "    keyingtries=1\n"
                  "    auto=add\n",
                  serverId, port),
      0644);
  std::string hex;
  for (unsigned char c : key) hex += fmt::format("{:02x}", c);
  put(root + "/etc/ipsec.secrets", "%any %any : PSK 0x" + hex + "\n", 0600);
  // A wrong key only shows as silence from the server: give up after one short retry. Any
  // other client keeps charon's patience, so that a busy machine cannot pass for a refusal.
  if (wrongKey) {
    put(root + "/etc/strongswan.d/zz-client.conf",
        "charon {\n    retransmit_tries = 1\n    retransmit_timeout = 1\n}\n", 0644);
  }
}

IsolatedRun dialIn(const vpn::InstallAnswers& server, const std::string& clientPort,
                   const std::string& clientKey) {
  TempDir work;
  writeDaemonFiles(work.path() + "/server", server);
  writeClient(work.path() + "/client", server.serverIP, clientPort, clientKey,
              clientKey != server.l2tpPSK);
  return runIsolated("ipsec.sh", {work.path() + "/server", work.path() + "/client", work.path()});
}

std::optional<std::string> unavailable() {
  return isolationUnavailable({"ipsec", "nsenter"});
}

// One dial-in with the default answers serves the tests that only read what it reports.
const IsolatedRun& defaultDialIn() {
  static const IsolatedRun run = [] {
    vpn::InstallAnswers a = defaultAnswers();
    return dialIn(a, a.l2tpPort, a.l2tpPSK);
  }();
  return run;
}

TEST(StrongSwan, StarterLoadsTheGeneratedConnectionAndKey) {
  if (auto why = unavailable()) VPN_SKIP(*why);
  const IsolatedRun& run = defaultDialIn();
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.fact("starter-complaints"), "") << run.output;
  EXPECT_EQ(run.fact("conn-added"), "1") << run.output;
  EXPECT_EQ(run.fact("secrets"), "%any %any;") << run.output;
  EXPECT_EQ(run.fact("ike-established"), "yes") << run.output;
  EXPECT_EQ(run.fact("quick-mode-agreed"), "yes") << run.output;
  EXPECT_EQ(run.fact("status-local"), "[203.0.113.7] uses pre-shared key authentication")
      << run.output;
  // strongSwan names port 1701 by its service name.
  EXPECT_THAT(run.fact("status-child"), StartsWith("dynamic[udp/l2f] === dynamic[udp] TRANSPORT"))
      << run.output;
}

struct DialCase {
  std::string what;
  std::string serverKey, serverPort;
  std::string clientKey, clientPort;
  bool ikeUp, quickModeAgreed;
};

TEST(StrongSwan, ClientAuthenticatesWithTheKeyAndReachesOnlyTheL2tpPort) {
  if (auto why = unavailable()) VPN_SKIP(*why);
  const std::string key = defaultAnswers().l2tpPSK;
  const DialCase cases[] = {
      {"other port", key, "1702", key, "1702", true, true},
      {"key with quote and spaces", "a \"b\" # c", "1701", "a \"b\" # c", "1701", true, true},
      {"wrong key", key, "1701", key + "x", "1701", false, false},
      {"port not configured", key, "1701", key, "1702", true, false},
  };
  for (const DialCase& c : cases) {
    SCOPED_TRACE(c.what);
    vpn::InstallAnswers a = defaultAnswers();
    a.l2tpPSK = c.serverKey;
    a.l2tpPort = c.serverPort;
    IsolatedRun run = dialIn(a, c.clientPort, c.clientKey);
    if (auto why = run.skipReason()) VPN_SKIP(*why);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.fact("ike-established"), c.ikeUp ? "yes" : "no") << run.output;
    EXPECT_EQ(run.fact("quick-mode-agreed"), c.quickModeAgreed ? "yes" : "no") << run.output;
  }
}

// Needs ESP in the kernel; without it charon agrees on the SA but cannot install it.
TEST(StrongSwan, TransportModeSaIsInstalled) {
  if (auto why = unavailable()) VPN_SKIP(*why);
  const IsolatedRun& run = defaultDialIn();
  if (auto why = run.skipReason()) VPN_SKIP(*why);
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::string child = run.fact("child-sa");
  // Not a shortcoming of the test machine's set-up but of its kernel, which the VM test
  // replaces: there the SA is installed and carries traffic.
  if (child.starts_with("kernel refused")) GTEST_SKIP() << "this kernel has no ESP: " << child;
  EXPECT_EQ(child, "established") << run.output;
}

}  // namespace
}  // namespace systemtest
