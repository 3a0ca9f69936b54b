// The rules as the kernel holds them after -out and -rm, with the real iptables and ip acting
// on the sandbox's own network namespace.

#include <gtest/gtest.h>

#include <algorithm>

#include "runs.h"
#include "skip.h"

namespace divert_test {
namespace {

// Rules the host had before: the jump must come after them, the drops before them.
const std::string kOwnPrerouting = "-A PREROUTING -p icmp -j ACCEPT";
const std::string kOwnInput = "-A INPUT -p tcp -m tcp --dport 22 -j ACCEPT";

struct KernelState {
  std::optional<std::vector<std::string>> singbox;  // nullopt: no such chain
  std::vector<std::string> prerouting, input;
  std::vector<std::string> markRules;  // policy rules naming a firewall mark, priority cut off
  std::vector<std::string> table100;

  bool operator==(const KernelState&) const = default;
};

void PrintTo(const KernelState& s, std::ostream* os) {
  *os << "singbox " << (s.singbox ? testing::PrintToString(*s.singbox) : "absent")
      << "\nprerouting " << testing::PrintToString(s.prerouting) << "\ninput "
      << testing::PrintToString(s.input) << "\nmark rules " << testing::PrintToString(s.markRules)
      << "\ntable 100 " << testing::PrintToString(s.table100);
}

std::vector<std::string> shown(sandbox::Sandbox& sb, const std::vector<std::string>& argv) {
  sandbox::RunResult r = sb.exec(argv);
  EXPECT_EQ(r.exitStatus, 0) << testing::PrintToString(argv) << ": " << r.out;
  return lines(r.out);
}

KernelState stateOf(sandbox::Sandbox& sb) {
  KernelState s;
  sandbox::RunResult chain = sb.exec({"iptables", "-t", "mangle", "-S", "SINGBOX"});
  if (chain.exitStatus == 0) s.singbox = lines(chain.out);
  s.prerouting = shown(sb, {"iptables", "-t", "mangle", "-S", "PREROUTING"});
  s.input = shown(sb, {"iptables", "-S", "INPUT"});
  for (const auto& rule : shown(sb, {"ip", "rule", "show"})) {
    if (rule.find("fwmark") != std::string::npos)
      s.markRules.push_back(rule.substr(rule.find('\t') + 1));
  }
  // A table that never held a route does not exist yet, which is as empty as it gets.
  sandbox::RunResult table = sb.exec({"ip", "route", "show", "table", "100"});
  if (table.out.find("FIB table does not exist") == std::string::npos) {
    EXPECT_EQ(table.exitStatus, 0) << table.out;
    s.table100 = lines(table.out);
  }
  return s;
}

std::vector<std::string> singboxChain(const std::string& port,
                                      std::vector<std::string> sources = {"10.10.10.0/24"}) {
  std::vector<std::string> chain = {"-N SINGBOX"};
  for (const char* net : {"0.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16",
                          "172.16.0.0/12", "192.168.0.0/16", "224.0.0.0/4", "240.0.0.0/4"}) {
    chain.push_back(std::string("-A SINGBOX -d ") + net + " -j RETURN");
  }
  for (const auto& source : sources) {
    for (const char* protocol : {"tcp", "udp"}) {
      chain.push_back("-A SINGBOX -s " + source + " -p " + protocol + " -j TPROXY --on-port " +
                      port + " --on-ip 0.0.0.0 --tproxy-mark 0x1/0xffffffff");
    }
  }
  return chain;
}

std::vector<std::string> drops(const std::string& port) {
  return {"-A INPUT -p udp -m udp --dport " + port + " -j DROP",
          "-A INPUT -p tcp -m tcp --dport " + port + " -j DROP"};
}

// Before anything was diverted.
KernelState untouched() {
  return {std::nullopt,
          {"-P PREROUTING ACCEPT", kOwnPrerouting},
          {"-P INPUT ACCEPT", kOwnInput},
          {},
          {}};
}

class KernelStateTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = kernelUnavailableReason()) VPN_SKIP(*why);
    prepareRealNetwork(sb);
    ASSERT_EQ(
        sb.exec({"iptables", "-t", "mangle", "-A", "PREROUTING", "-p", "icmp", "-j", "ACCEPT"})
            .exitStatus,
        0);
    ASSERT_EQ(sb.exec({"iptables", "-A", "INPUT", "-p", "tcp", "--dport", "22", "-j", "ACCEPT"})
                  .exitStatus,
              0);
    ASSERT_EQ(stateOf(sb), untouched());
  }

  void divert() {
    sandbox::RunResult r = sb.run({"-out"}, installAnswers() + "\n");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  }

  // The removal must say nothing beyond its own lines, whatever iptables and ip think of it.
  void remove(const std::string& port) {
    sandbox::RunResult r = sb.run({"-rm"}, port + "\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, kRemovalQuestion + kRemovalStart + kRemovalDone);
    EXPECT_EQ(r.err, "");
  }

  sandbox::Sandbox sb;
};

TEST_F(KernelStateTest, DefaultInstallationDivertsTheL2tpRangeToPort12345) {
  divert();
  KernelState expected = untouched();
  expected.singbox = singboxChain("12345");
  expected.prerouting.push_back("-A PREROUTING -j SINGBOX");
  expected.input = {"-P INPUT ACCEPT", drops("12345")[0], drops("12345")[1], kOwnInput};
  expected.markRules = {"from all fwmark 0x1 lookup 100"};
  expected.table100 = {"local default dev lo scope host"};
  EXPECT_EQ(stateOf(sb), expected);
}

TEST_F(KernelStateTest, RemovalWithTheSamePortLeavesNoTrace) {
  divert();
  remove("12345");
  EXPECT_EQ(stateOf(sb), untouched());
}

TEST_F(KernelStateTest, RemovalWithAnotherPortLeavesOnlyTheDrops) {
  divert();
  remove("54321");
  KernelState expected = untouched();
  expected.input = {"-P INPUT ACCEPT", drops("12345")[0], drops("12345")[1], kOwnInput};
  EXPECT_EQ(stateOf(sb), expected);
}

TEST_F(KernelStateTest, RemovalTwiceIsHarmless) {
  divert();
  remove("12345");
  remove("12345");
  EXPECT_EQ(stateOf(sb), untouched());
}

TEST_F(KernelStateTest, RemovalWhereNothingWasDivertedChangesNothing) {
  remove("12345");
  EXPECT_EQ(stateOf(sb), untouched());
}

// With IKEv2 its pool is diverted as well, and the removal, which empties the whole chain,
// leaves nothing of it.
TEST_F(KernelStateTest, Ikev2PoolIsDivertedAndRemovedLikeTheL2tpRange) {
  sandbox::RunResult r = sb.run({"-ikev2", "-out"}, installAnswers() + "\n");
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  KernelState expected = untouched();
  expected.singbox = singboxChain("12345", {"10.10.10.0/24", "10.10.20.0/24"});
  expected.prerouting.push_back("-A PREROUTING -j SINGBOX");
  expected.input = {"-P INPUT ACCEPT", drops("12345")[0], drops("12345")[1], kOwnInput};
  expected.markRules = {"from all fwmark 0x1 lookup 100"};
  expected.table100 = {"local default dev lo scope host"};
  EXPECT_EQ(stateOf(sb), expected);

  remove("12345");
  EXPECT_EQ(stateOf(sb), untouched());
}

// A second -out doubles the rules; one removal takes one copy of each and empties the chain,
// which must then stay because a jump still leads to it.
TEST_F(KernelStateTest, RemovalAfterTwoDiversionsTakesOneCopyOfEach) {
  divert();
  divert();
  const KernelState twice = stateOf(sb);
  const std::string mark = "from all fwmark 0x1 lookup 100";
  const std::string jump = "-A PREROUTING -j SINGBOX";
  const auto once = singboxChain("12345");
  KernelState expected = untouched();
  expected.singbox = once;
  expected.singbox->insert(expected.singbox->end(), once.begin() + 1, once.end());
  expected.prerouting.insert(expected.prerouting.end(), {jump, jump});
  expected.input = {"-P INPUT ACCEPT", drops("12345")[0], drops("12345")[1],
                    drops("12345")[0], drops("12345")[1], kOwnInput};
  // Whether the same policy rule may be added twice is up to ip and the kernel.
  ASSERT_TRUE(twice.markRules == std::vector<std::string>{mark} ||
              twice.markRules == (std::vector<std::string>{mark, mark}))
      << testing::PrintToString(twice.markRules);
  expected.markRules = twice.markRules;
  expected.table100 = {"local default dev lo scope host"};
  EXPECT_EQ(twice, expected);

  remove("12345");
  expected = untouched();
  expected.singbox = {"-N SINGBOX"};
  expected.prerouting.push_back(jump);
  expected.input = {"-P INPUT ACCEPT", drops("12345")[0], drops("12345")[1], kOwnInput};
  expected.markRules.assign(twice.markRules.size() - 1, mark);
  EXPECT_EQ(stateOf(sb), expected);
}

}  // namespace
}  // namespace divert_test
