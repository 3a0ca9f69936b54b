#include "kernel/region.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "trace_server.h"

namespace kernel {
namespace {

using kernel_test::TraceServer;
using B = TraceServer::Behaviour;

// An endpoint that answers is never cut off, however busy the machine. An endpoint that never
// finishes its answer has to be waited out, so a case with one gets a shorter limit, still far
// above what an answer over the loopback takes.
constexpr std::chrono::milliseconds kLimit{30000};
constexpr std::chrono::milliseconds kWaitedOutLimit{1000};

const std::string kHeading = "\033[34m 检测网络位置...\n";
const std::string kCN = "\033[32m CN 网络环境\n";
const std::string kNotCN = "\033[32m 非 CN 网络环境\n";

struct Endpoint {
  B behaviour;
  int status;
  std::string body;
};

struct Case {
  const char* name;
  std::vector<Endpoint> endpoints;
  bool cn;
  std::vector<int> requests;  // how often each endpoint was asked
};

const std::string kUS = "fl=1\nip=203.0.113.5\nloc=US\ntls=TLSv1.3\n";
const std::string kCNBody = "fl=1\nip=203.0.113.5\nloc=CN\ntls=TLSv1.3\n";

TEST(DetectRegion, AsksEndpointsInTurnUntilOneSaysCN) {
  const Case cases[] = {
      {"US then CN", {{B::Reply, 200, kUS}, {B::Reply, 200, kCNBody}}, true, {1, 1}},
      {"CN first settles it", {{B::Reply, 200, kCNBody}, {B::Reply, 200, kUS}}, true, {1, 0}},
      {"first times out", {{B::Hang, 0, ""}, {B::Reply, 200, kCNBody}}, true, {1, 1}},
      {"error status still counts", {{B::Reply, 500, kCNBody}, {B::Reply, 200, kUS}}, true, {1, 0}},
      {"body cut short keeps what came",
       {{B::CutShortBody, 200, kCNBody}, {B::Reply, 200, kUS}},
       true,
       {1, 0}},
      {"refused everywhere", {{B::Refuse, 0, ""}, {B::Refuse, 0, ""}}, false, {0, 0}},
      {"US twice", {{B::Reply, 200, kUS}, {B::Reply, 200, kUS}}, false, {1, 1}},
      {"letter case matters",
       {{B::Reply, 200, "loc=cn\n"}, {B::Reply, 200, "LOC=CN\n"}},
       false,
       {1, 1}},
      {"refused then CN", {{B::Refuse, 0, ""}, {B::Reply, 200, kCNBody}}, true, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<TraceServer>> servers;
    std::vector<std::string> urls;
    auto limit = kLimit;
    for (const auto& e : c.endpoints) {
      servers.push_back(std::make_unique<TraceServer>(e.behaviour, e.status, e.body));
      urls.push_back(servers.back()->url());
      if (e.behaviour == B::Hang || e.behaviour == B::CutShortBody) limit = kWaitedOutLimit;
    }
    testing::internal::CaptureStdout();
    bool cn = detectRegion(urls, limit);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(cn, c.cn);
    EXPECT_EQ(out, kHeading + (c.cn ? kCN : kNotCN));
    for (size_t i = 0; i < servers.size(); ++i) {
      EXPECT_EQ(servers[i]->requests(), c.requests[i]) << "endpoint " << i;
    }
  }
}

}  // namespace
}  // namespace kernel
