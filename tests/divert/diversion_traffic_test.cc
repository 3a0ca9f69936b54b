// Real traffic through the rules: an L2TP client stand-in in a namespace of its own, wired to
// the sandbox's namespace by a veth pair, and a transparent listener on the proxy port.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "netns.h"
#include "runs.h"
#include "skip.h"
#include "transparent_sockets.h"

namespace divert_test {
namespace {

constexpr uint16_t kProxyPort = 12345;
constexpr int kWaitMs = 5000;  // only a broken diversion ever waits this long

class DiversionTraffic : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = kernelUnavailableReason()) VPN_SKIP(*why);
    prepareRealNetwork(sb);
    client = newNetns();
    ASSERT_TRUE(client.valid());
    const int server = sb.netnsFd();
    // The server owns 10.10.10.1 as xl2tpd's local address would, and 172.16.0.1, a reserved
    // address that answers when it is not diverted.
    const std::vector<std::pair<int, std::vector<std::string>>> wiring = {
        {client.get(), {"ip", "link", "set", "lo", "up"}},
        {client.get(),
         {"ip", "link", "add", "l2tp0", "type", "veth", "peer", "name", "srv0", "netns",
          fdPath(server)}},
        {client.get(), {"ip", "addr", "add", "10.10.10.10/24", "dev", "l2tp0"}},
        {client.get(), {"ip", "link", "set", "l2tp0", "up"}},
        {client.get(), {"ip", "route", "add", "100.64.0.0/10", "via", "10.10.10.1"}},
        {client.get(), {"ip", "route", "add", "172.16.0.0/12", "via", "10.10.10.1"}},
        {server, {"ip", "addr", "add", "10.10.10.1/24", "dev", "srv0"}},
        {server, {"ip", "addr", "add", "172.16.0.1/32", "dev", "lo"}},
        {server, {"ip", "link", "set", "srv0", "up"}},
    };
    for (const auto& [ns, argv] : wiring) {
      if (auto failure = runIn(ns, argv)) VPN_SKIP("cannot wire a veth pair: " + *failure);
    }
    tcp = inNetns(server, [] { return transparentSocket(SOCK_STREAM, kProxyPort); });
    udp = inNetns(server, [] { return transparentSocket(SOCK_DGRAM, kProxyPort); });
    ASSERT_TRUE(tcp.valid() && udp.valid()) << std::strerror(errno);

    sandbox::RunResult r = sb.run({"-out"}, installAnswers() + "\n");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  }

  sandbox::Sandbox sb;
  host::UniqueFd client, tcp, udp;
};

TEST_F(DiversionTraffic, TcpLeavesForTheProxyOnlyOutsideTheReservedNetworks) {
  enum class Fate { Diverted, Refused, Dropped };
  struct Case {
    std::string address;
    uint16_t port;
    Fate fate;
    int waitMs;
  };
  const Case cases[] = {
      {"100.64.0.1", 80, Fate::Diverted, kWaitMs},
      {"10.10.10.1", 81, Fate::Refused, kWaitMs},  // the server's own L2TP address
      {"172.16.0.1", 81, Fate::Refused, kWaitMs},
      // Without the drop rules a client could reach the proxy directly; a dropped SYN only
      // shows as no answer, so this one case has to wait.
      {"10.10.10.1", kProxyPort, Fate::Dropped, 1000},
  };
  for (const auto& c : cases) {
    const std::string target = c.address + ":" + std::to_string(c.port);
    SCOPED_TRACE(target);
    const int err = inNetns(
        client.get(), [&] { return connectTo(c.address, c.port, c.waitMs); }, -1);
    switch (c.fate) {
      case Fate::Diverted:
        EXPECT_EQ(err, 0) << std::strerror(err);
        EXPECT_EQ(acceptedDestination(tcp.get(), kWaitMs), target);
        break;
      case Fate::Refused:
        EXPECT_EQ(err, ECONNREFUSED) << std::strerror(err);
        break;
      case Fate::Dropped:
        EXPECT_EQ(err, EINPROGRESS) << std::strerror(err);
        break;
    }
    EXPECT_FALSE(somethingPending(tcp.get()));
  }
}

TEST_F(DiversionTraffic, UdpReachesTheProxyWithItsOriginalDestination) {
  EXPECT_EQ(inNetns(
                client.get(), [] { return sendDatagram("100.64.0.1", 53, "query"); }, -1),
            0);
  const auto got = receivedDatagram(udp.get(), kWaitMs);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->destination, "100.64.0.1:53");
  EXPECT_EQ(got->payload, "query");
}

TEST_F(DiversionTraffic, NothingIsDivertedAfterRemoval) {
  ASSERT_EQ(sb.run({"-rm"}, "\n").exitStatus, 0);
  EXPECT_NE(inNetns(
                client.get(), [] { return connectTo("100.64.0.1", 80, kWaitMs); }, -1),
            0);
  EXPECT_FALSE(somethingPending(tcp.get()));
}

}  // namespace
}  // namespace divert_test
