#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "divert/diversion_commands.h"
#include "divert/removal_commands.h"

namespace divert {
namespace {

using Argv = std::vector<std::string>;

// Replaces whole arguments, so a range or port baked into a text would show up as a mismatch.
std::vector<Argv> substituted(std::vector<Argv> commands,
                              const std::map<std::string, std::string>& replace) {
  for (auto& argv : commands) {
    for (auto& arg : argv) {
      if (auto it = replace.find(arg); it != replace.end()) arg = it->second;
    }
  }
  return commands;
}

std::vector<Argv> argvs(const std::vector<RemovalCommand>& commands) {
  std::vector<Argv> out;
  for (const auto& c : commands) out.push_back(c.argv);
  return out;
}

TEST(DiversionCommands, RangeAndPortGoOnlyIntoTheProxyAndDropRules) {
  const auto base = diversionCommands("10.10.10", "12345");
  struct Case {
    std::string range, port;
  };
  const Case cases[] = {{"172.20.5", "8080"}, {"192.168.1", "not-a-port"}, {"10.10.10", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range + " " + c.port);
    EXPECT_EQ(diversionCommands(c.range, c.port),
              substituted(base, {{"10.10.10.0/24", c.range + ".0/24"}, {"12345", c.port}}));
  }
  for (const auto& argv : base) {
    const bool namesPort = std::count(argv.begin(), argv.end(), "12345") > 0;
    const bool isProxyOrDrop = std::count(argv.begin(), argv.end(), "TPROXY") > 0 ||
                               std::count(argv.begin(), argv.end(), "DROP") > 0;
    EXPECT_EQ(namesPort, isProxyOrDrop) << testing::PrintToString(argv);
  }
}

// The IKEv2 pool gets the L2TP range's two proxy rules, right after them; nothing else changes.
TEST(DiversionCommands, Ikev2PoolFollowsTheL2tpRange) {
  const auto base = diversionCommands("10.10.10", "12345");
  auto expected = base;
  auto tproxy = std::find_if(expected.begin(), expected.end(), [](const Argv& argv) {
    return std::count(argv.begin(), argv.end(), "TPROXY") > 0;
  });
  ASSERT_NE(tproxy, expected.end());
  const auto pool = substituted({*tproxy, *(tproxy + 1)}, {{"10.10.10.0/24", "10.10.20.0/24"}});
  expected.insert(tproxy + 2, pool.begin(), pool.end());
  EXPECT_EQ(diversionCommands("10.10.10", "12345", std::optional<std::string>("10.10.20")),
            expected);
  EXPECT_EQ(diversionCommands("10.10.10", "12345", std::optional<std::string>()), base);
}

// The port live rules divert to, as iptables -S prints what diversionCommands added.
TEST(DiversionCommands, PortReadsBackFromTheLiveRules) {
  std::string shown = "-N SINGBOX\n";
  for (const Argv& argv : diversionCommands("10.10.10", "7777", "10.10.20")) {
    if (argv.size() > 4 && argv[3] == "-A" && argv[4] == "SINGBOX") {
      std::string line = "-A SINGBOX";
      for (size_t i = 5; i < argv.size(); ++i) line += " " + argv[i];
      shown += line + "\n";
    }
  }
  ASSERT_NE(shown.find("TPROXY"), std::string::npos) << shown;
  EXPECT_EQ(divertedPortOf(shown), "7777");
  EXPECT_EQ(divertedPortOf("-N SINGBOX\n-A SINGBOX -d 10.0.0.0/8 -j RETURN\n"), "");
  EXPECT_EQ(divertedPortOf(""), "");
}

TEST(RemovalCommands, PortGoesOnlyIntoTheDropDeletions) {
  const auto base = argvs(removalCommands("12345"));
  EXPECT_EQ(argvs(removalCommands("54321")), substituted(base, {{"12345", "54321"}}));
  for (const auto& argv : base) {
    const bool namesPort = std::count(argv.begin(), argv.end(), "12345") > 0;
    const bool isDrop = std::count(argv.begin(), argv.end(), "DROP") > 0;
    EXPECT_EQ(namesPort, isDrop) << testing::PrintToString(argv);
  }
}

TEST(RemovalCommands, OnlyThePackagePurgeIsShown) {
  for (const auto& c : removalCommands("12345")) {
    const bool purge = c.argv.size() > 1 && c.argv[0] == "apt" && c.argv[1] == "purge";
    EXPECT_EQ(c.output == host::Output::Terminal, purge) << testing::PrintToString(c.argv);
  }
}

// What removal deletes must be exactly what diversion added, word for word; the chain goes
// only after its jump is gone and it is empty.
TEST(RemovalCommands, UndoEveryAdditionOutsideTheChain) {
  const auto removal = argvs(removalCommands("8080"));
  auto position = [&](const Argv& argv) {
    return std::find(removal.begin(), removal.end(), argv) - removal.begin();
  };
  const std::map<std::string, std::string> undo = {{"add", "del"}, {"-A", "-D"}, {"-I", "-D"}};
  for (const auto& argv : diversionCommands("10.10.10", "8080")) {
    if (std::count(argv.begin(), argv.end(), "-N")) continue;
    const bool inChain = std::count(argv.begin(), argv.end(), "SINGBOX") > 0 &&
                         std::count(argv.begin(), argv.end(), "PREROUTING") == 0;
    if (inChain) continue;
    const Argv inverse = substituted({argv}, undo).front();
    EXPECT_LT(position(inverse), static_cast<long>(removal.size()))
        << "not removed: " << testing::PrintToString(argv);
  }
  const auto jump = position({"iptables", "-t", "mangle", "-D", "PREROUTING", "-j", "SINGBOX"});
  const auto flush = position({"iptables", "-t", "mangle", "-F", "SINGBOX"});
  const auto drop = position({"iptables", "-t", "mangle", "-X", "SINGBOX"});
  EXPECT_LT(jump, flush);
  EXPECT_LT(flush, drop);
  EXPECT_LT(drop, static_cast<long>(removal.size()));
}

}  // namespace
}  // namespace divert
