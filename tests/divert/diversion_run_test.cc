// -out through the real binary with recording stand-ins: the port question after the
// installation, the sixteen commands in order and their output on the terminal.

#include <gtest/gtest.h>

#include <algorithm>

#include "runs.h"
#include "skip.h"

namespace divert_test {
namespace {

std::vector<std::string> diversionLog(const std::string& range, const std::string& port) {
  std::vector<std::string> log = {
      "/bin/ip rule add fwmark 1 table 100",
      "/bin/ip route add local 0.0.0.0/0 dev lo table 100",
      "iptables -t mangle -N SINGBOX",
  };
  for (const char* net : {"0.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16",
                          "172.16.0.0/12", "192.168.0.0/16", "224.0.0.0/4", "240.0.0.0/4"}) {
    log.push_back(std::string("iptables -t mangle -A SINGBOX -d ") + net + " -j RETURN");
  }
  for (const char* protocol : {"tcp", "udp"}) {
    log.push_back("iptables -t mangle -A SINGBOX -s " + range + ".0/24 -p " + protocol +
                  " -j TPROXY --on-port " + port + " --tproxy-mark 1");
  }
  log.push_back("iptables -t mangle -A PREROUTING -j SINGBOX");
  log.push_back("iptables -I INPUT -p tcp --dport " + port + " -j DROP");
  log.push_back("iptables -I INPUT -p udp --dport " + port + " -j DROP");
  return log;
}

bool isDiversionTool(const sandbox::Invocation& inv) {
  return inv.argv.front() == "iptables" || inv.argv.front() == "/bin/ip";
}

struct Case {
  std::string name;
  std::string rangeAnswer, portAnswer;
  std::string range, port;
};

// Both tools fail and speak: their words show (the operator watches these commands), and the
// sequence still runs to the end.
TEST(DiversionRun, AsksThePortAfterTheInstallationAndAddsTheRules) {
  if (auto why = sandbox::unavailableReason()) VPN_SKIP(*why);
  const Case cases[] = {
      {"defaults", "", "\n", "10.10.10", "12345"},
      {"end of input at the port", "", "", "10.10.10", "12345"},
      {"typed range and port", "172.20.5", "  8080 \n", "172.20.5", "8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::Sandbox sb;
    prepareDebian(sb);
    sb.script("iptables", "echo \"iptables said $*\"; exit 1");
    sb.script("/bin/ip", "echo \"ip said $*\"; exit 2");

    const sandbox::RunResult r = sb.run({"-out"}, installAnswers(c.rangeAnswer) + c.portAnswer);

    EXPECT_EQ(r.exitStatus, 0);
    const std::vector<std::string> expected = diversionLog(c.range, c.port);
    std::string shown;
    for (const auto& cmd : expected) {
      const auto space = cmd.find(' ');
      shown += (cmd.starts_with("/bin/ip") ? "ip" : cmd.substr(0, space)) + " said " +
               cmd.substr(space + 1) + "\n";
    }
    const std::string tail = kDiversionQuestion + kNotice +
                             " 配置透明代理分流规则 (端口: " + c.port + ")...\n" + shown +
                             kDiversionDone;
    const size_t at = r.out.find(kDiversionQuestion);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at), tail);

    // Nothing of the diversion runs before the question, and it is the last thing that runs.
    const auto& log = r.log;
    ASSERT_GE(log.size(), expected.size());
    const std::vector<sandbox::Invocation> last(log.end() - static_cast<long>(expected.size()),
                                                log.end());
    EXPECT_EQ(sandbox::joined(last), expected);
    const std::vector<sandbox::Invocation> before(log.begin(),
                                                  log.end() - static_cast<long>(expected.size()));
    EXPECT_EQ(std::count_if(before.begin(), before.end(), isDiversionTool), 0);
  }
}

TEST(DiversionRun, WithoutTheFlagNoPortIsAskedAndNoRuleMade) {
  if (auto why = sandbox::unavailableReason()) VPN_SKIP(*why);
  sandbox::Sandbox sb;
  prepareDebian(sb);

  const sandbox::RunResult r = sb.run({}, installAnswers() + "9999\n");

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out.find("透明代理"), std::string::npos);
  EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(), isDiversionTool), 0);
}

}  // namespace
}  // namespace divert_test
