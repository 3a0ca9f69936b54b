#include "host/text.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(IsDnsName, FullyQualifiedHostNamesOnly) {
  const struct {
    std::string text;
    bool name;
  } cases[] = {
      {"vpn.example.com", true},
      {"VPN-1.Example.org", true},
      {"a.b", true},
      {"xn--fiqs8s.example", true},
      {std::string(63, 'a') + ".example", true},
      {std::string(64, 'a') + ".example", false},
      {"vpn", false},  // one label: not what a phone can look up
      {"", false},
      {"203.0.113.7", false},
      {"2001:db8::7", false},
      {"-vpn.example.com", false},
      {"vpn-.example.com", false},
      {"vpn..example.com", false},
      {"vpn.example.com.", false},
      {".example.com", false},
      {"vpn_1.example.com", false},
      {"a b.example.com", false},
      {"vpn.example.com,DNS:evil.example", false},
      {"vpn.example.com\nleftupdown=/tmp/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDnsName(c.text), c.name) << c.text;
  std::string longest;
  while (longest.size() < 253) longest += "a.";
  longest.resize(253);
  EXPECT_FALSE(isDnsName(longest + "a"));
}

}  // namespace
}  // namespace host
