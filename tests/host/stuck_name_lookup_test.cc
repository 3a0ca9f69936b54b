// The program's requests under a name server that never answers: the real program in the
// sandbox, whose resolver asks a server in the sandbox's network namespace that reads every
// query and stays silent. Each request has to end at its own limit, not when the resolver
// gives up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kernel/settings.h"
#include "network/settings.h"
#include "sandbox/sandbox.h"
#include "silent_name_server.h"
#include "skip.h"

namespace host_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using Seconds = std::chrono::duration<double>;

// Room for starting stand-ins and writing files on a loaded machine with a sanitizer build.
// A request that waits for the resolver instead overshoots by 25 s or more: the resolver gives
// the silent name server two tries of 30 s each (see SetUp).
constexpr Seconds kMargin{10};

std::string hostOf(std::string_view url) {
  url.remove_prefix(url.find("://") + 3);
  return std::string(url.substr(0, url.find('/')));
}

template <typename Urls>
std::vector<std::string> hostsOf(const Urls& urls) {
  std::vector<std::string> hosts;
  for (const auto& url : urls) hosts.push_back(hostOf(url));
  return hosts;
}

class StuckNameLookup : public testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = sandbox::unavailableReason()) VPN_SKIP(*reason);
    server = std::make_unique<SilentNameServer>(sb.netnsFd());
    ASSERT_EQ(server->error(), "");
    // Host names go past the hosts file to the name server, as on a fresh server.
    sb.putFile("/etc/nsswitch.conf", "hosts: files dns\n");
    sb.putFile("/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n");
    // The longest tries glibc allows, so that waiting for the resolver cannot pass for
    // ending at the limit.
    sb.putFile("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n");
  }

  // The stand-in for `tool` notes the time of its latest start.
  void noteStarts(const std::string& tool) {
    sb.script(tool, "echo \"$EPOCHREALTIME\" >/tmp/" + tool + ".started");
  }

  // From the latest start of `before` to the latest start of `after`.
  Seconds between(const std::string& before, const std::string& after) const {
    auto started = [&](const std::string& tool) {
      auto f = sb.file("/tmp/" + tool + ".started");
      return f ? Seconds(std::stod(f->text)) : Seconds(-1);
    };
    Seconds from = started(before), to = started(after);
    if (from < Seconds(0) || to < Seconds(0)) {
      ADD_FAILURE() << "no start of " << (from < Seconds(0) ? before : after);
      return Seconds(0);
    }
    return to - from;
  }

  sandbox::Sandbox sb;
  std::unique_ptr<SilentNameServer> server;
};

// Region detection lies between installing curl and fetching the mirror script with it.
TEST_F(StuckNameLookup, RegionDetectionEndsWithinItsTwoLimits) {
  sb.pppDevice(false);
  sb.putDir("/etc/default");  // where the swap writes the GRUB defaults
  noteStarts("apt-get");
  noteStarts("curl");

  auto r = sb.run({}, "y\ny\nn\n");

  // The process ends normally while the second lookup's resolver thread is still stuck.
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\033[34m 检测网络位置...\n\033[32m 非 CN 网络环境\n"));
  const Seconds took = between("apt-get", "curl");
  const Seconds limits = 2 * kernel::kTraceLimit;
  EXPECT_GE(took, limits);
  EXPECT_LT(took, limits + kMargin);
  EXPECT_THAT(server->askedNames(), IsSupersetOf(hostsOf(kernel::regionTraceEndpoints)));
}

// The address lookup lies between installing the packages and loading the kernel settings.
TEST_F(StuckNameLookup, AddressLookupEndsAtItsDeadline) {
  noteStarts("apt");
  noteStarts("sysctl");

  auto r = sb.run({});

  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("服务器IP: 127.0.0.1\n"));
  const Seconds took = between("apt", "sysctl");
  EXPECT_GE(took, network::publicIPDeadline);
  EXPECT_LT(took, network::publicIPDeadline + kMargin);
  EXPECT_THAT(server->askedNames(), IsSupersetOf(hostsOf(network::publicIPEndpoints)));
}

}  // namespace
}  // namespace host_test
