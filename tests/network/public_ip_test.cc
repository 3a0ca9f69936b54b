#include "network/public_ip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "http_stub.h"
#include "network/settings.h"

namespace network {
namespace {

using namespace std::chrono_literals;
using testing::RefusedPort;
using testing::StubGate;
using testing::StubReply;
using testing::StubServer;
using Clock = std::chrono::steady_clock;

// Bounds that a busy machine never comes near: a lookup that ends as it should takes a few
// milliseconds, one that waits for the deadline or for a slow reply takes 30 s or more.
constexpr auto kDeadline = 30000ms;
constexpr auto kSlow = 60000ms;
constexpr auto kQuick = 10000ms;

class PublicIP : public ::testing::Test {
 protected:
  // A proxy named in the environment must not stand between the lookup and the local servers.
  static void SetUpTestSuite() { ::setenv("no_proxy", "*", 1); }
};

struct Servers {
  std::vector<std::unique_ptr<StubServer>> list;

  explicit Servers(const std::vector<StubReply>& replies) {
    for (const auto& r : replies) list.push_back(std::make_unique<StubServer>(r));
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s->url());
    return out;
  }
};

struct Timed {
  std::string address;
  Clock::duration took;
};

Timed lookup(const std::vector<std::string>& urls, std::chrono::milliseconds deadline) {
  Clock::time_point start = Clock::now();
  std::string address = getPublicIP(urls, deadline);
  return {address, Clock::now() - start};
}

TEST(PublicIPAnswer, OnlyABareAddressIsUsable) {
  const struct {
    std::string text;
    bool usable;
  } cases[] = {
      {"203.0.113.7", true},
      {"2001:db8::1", true},
      {"::ffff:198.51.100.1", true},
      {"", false},
      {"203.0.113", false},
      {"203.0.113.7 ", false},
      {"203.0.113.256", false},
      {"fe80::1%eth0", false},
      {"<p>203.0.113.7</p>", false},
      {"203.0.113.7\nleftupdown=/tmp/x", false},
      {std::string("203.0.113.7\0x", 13), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUsableAnswer(c.text), c.usable) << '"' << c.text << '"';
  }
}

TEST(PublicIPAnswer, EndpointsArePlainHttpHostNames) {
  ASSERT_EQ(publicIPEndpoints.size(), 6u);
  int atIpPath = 0;
  for (const std::string& url : publicIPEndpoints) {
    ASSERT_TRUE(url.starts_with("http://")) << url;
    std::string rest = url.substr(7);
    std::string host = rest.substr(0, rest.find('/'));
    if (rest.substr(host.size()) == "/ip") ++atIpPath;
    unsigned char addr[16];
    EXPECT_NE(inet_pton(AF_INET, host.c_str(), addr), 1) << url;
    EXPECT_EQ(host.find(':'), std::string::npos) << url;
  }
  EXPECT_EQ(atIpPath, 1);
}

TEST_F(PublicIP, FirstUsableAnswerWinsWhereverItStands) {
  for (size_t winner : {0u, 2u, 5u}) {
    std::vector<StubReply> replies(6, StubReply{kSlow, 200, "203.0.113.1\n"});
    replies[winner] = StubReply{0ms, 200, "198.51.100.7\n"};
    Servers servers(replies);

    Timed t = lookup(servers.urls(), kDeadline);

    EXPECT_EQ(t.address, "198.51.100.7") << "winner at " << winner;
    EXPECT_LT(t.took, kQuick) << "winner at " << winner;
    for (size_t i = 0; i < servers.list.size(); ++i) {
      if (i != winner) {
        EXPECT_TRUE(servers.list[i]->clientHungUp()) << "server " << i;
      }
    }
  }
}

// A first reply is judged on its trimmed body; a later good one takes over when it is refused.
// The later one is held back until the client has closed the first reply's connection, which
// it does on reading the reply, just before judging it: it can never overtake the first.
TEST_F(PublicIP, AnswersAreJudgedOnTheirTrimmedBody) {
  const std::string backup = "192.0.2.99";
  const struct {
    std::string body;
    int status;
    std::string expected;
  } cases[] = {
      {"  203.0.113.7\n", 200, "203.0.113.7"},
      {"2001:db8::7\r\n", 200, "2001:db8::7"},
      {"203.0.113.8", 500, "203.0.113.8"},
      {"<html><body>203.0.113.9</body></html>", 200, backup},
      {"", 200, backup},
      {" \t\r\n", 200, backup},
      {"not an address\n", 200, backup},
      {"1.2.3.4\nleftupdown=/tmp/x\n", 200, backup},
  };
  for (const auto& c : cases) {
    // Opens once the backup has the request and the first reply's connection is closed.
    auto firstRead = std::make_shared<StubGate>(2);
    Servers servers(
        {{0ms, c.status, c.body, nullptr, firstRead}, {0ms, 200, backup + "\n", firstRead}});
    EXPECT_EQ(getPublicIP(servers.urls(), kDeadline), c.expected) << '"' << c.body << '"';
  }
}

TEST_F(PublicIP, NothingUsableReturnsLoopbackWithoutWaitingForTheDeadline) {
  const RefusedPort ports[6];
  std::vector<std::string> refused;
  for (const auto& port : ports) refused.push_back(port.url());
  Servers pages(std::vector<StubReply>(6, StubReply{0ms, 200, "<html></html>"}));

  for (const auto& urls : {refused, pages.urls()}) {
    Timed t = lookup(urls, kDeadline);
    EXPECT_EQ(t.address, "127.0.0.1");
    EXPECT_LT(t.took, kQuick);
  }
}

TEST_F(PublicIP, DeadlineAbortsEveryRequest) {
  Servers servers(std::vector<StubReply>(6, StubReply{kSlow, 200, "203.0.113.1"}));

  Timed t = lookup(servers.urls(), 300ms);

  EXPECT_EQ(t.address, "127.0.0.1");
  EXPECT_GE(t.took, 300ms);
  EXPECT_LT(t.took, 300ms + kQuick);
  for (size_t i = 0; i < servers.list.size(); ++i) {
    EXPECT_TRUE(servers.list[i]->clientHungUp()) << "server " << i;
  }
}

TEST_F(PublicIP, RequestsRunAtTheSameTime) {
  // Five pages and one address, none answered before all six requests have arrived: asked
  // one after the other, the first server would never answer.
  auto allAsked = std::make_shared<StubGate>(6);
  std::vector<StubReply> replies(6, StubReply{0ms, 200, "<html></html>", allAsked});
  replies[5].body = "203.0.113.5";
  Servers servers(replies);

  EXPECT_EQ(getPublicIP(servers.urls(), kDeadline), "203.0.113.5");
}

// On a dual-stack host the echo services could see either address; the VPN serves IPv4, so
// only IPv4 is asked. "localhost" names both loopbacks: an endpoint that answers over IPv6
// alone gives nothing, one that answers over both gives its IPv4 answer.
TEST_F(PublicIP, AskedOverIpv4Only) {
  {
    RefusedPort v4;
    StubServer v6(StubReply{.body = "2001:db8::6\n"}, v4.port());
    EXPECT_EQ(getPublicIP({"http://localhost:" + std::to_string(v4.port()) + "/ip"}, 10000ms),
              "127.0.0.1");
  }
  StubServer v4(StubReply{.body = "198.51.100.4\n"});
  StubServer v6(StubReply{.body = "2001:db8::6\n"}, v4.port());
  EXPECT_EQ(getPublicIP({"http://localhost:" + std::to_string(v4.port()) + "/ip"}, 10000ms),
            "198.51.100.4");
}

}  // namespace
}  // namespace network
