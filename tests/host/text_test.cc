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

TEST(Lines, OneSplitterTwoViews) {
  using V = std::vector<std::string_view>;
  const struct {
    std::string text;
    V cut, lines;
  } cases[] = {
      {"", {""}, {}},
      {"\n", {"", ""}, {""}},
      {"a", {"a"}, {"a"}},
      {"a\n", {"a", ""}, {"a"}},
      {"a\nb", {"a", "b"}, {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b", ""}, {"a", "", "b"}},
      {"a\r\nb", {"a\r", "b"}, {"a\r", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutAtLineFeeds(c.text), c.cut) << c.text;
    EXPECT_EQ(lines(c.text), c.lines) << c.text;
  }
}

TEST(Words, SplitAtBlanks) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(words(""), V{});
  EXPECT_EQ(words(" \t "), V{});
  EXPECT_EQ(words("  a\tb  c\r"), (V{"a", "b", "c"}));
  EXPECT_EQ(trimBlank("\t a b \r\v\f"), "a b");
}

TEST(IsDottedOctets, DecimalNumbersOfZeroTo255) {
  const struct {
    std::string text;
    int count;
    bool ok;
  } cases[] = {
      {"10.10.10", 3, true},       {"0.0.0", 3, true},       {"255.255.255", 3, true},
      {"10.10.10.1", 4, true},     {"10.10.10.1", 3, false}, {"10.10", 3, false},
      {"10.10.256", 3, false},     {"010.10.10", 3, false},  {"10..10", 3, false},
      {"10.10.10.", 3, false},     {".10.10", 3, false},     {"10.10.1a", 3, false},
      {"10.10.+1", 3, false},      {"1000.1.1", 3, false},   {"", 3, false},
      {"10.10.10$(id)", 3, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDottedOctets(c.text, c.count), c.ok) << c.text;
}

TEST(IsDecimalIn, PlainDigitsInTheRange) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {{"1", true},     {"65535", true},  {"0", false},  {"65536", false}, {"01", false},
               {"+1", false},   {"-1", false},    {"1a", false}, {"", false},      {" 1", false},
               {"99999999999", false}};
  for (const auto& c : cases) EXPECT_EQ(isDecimalIn(c.text, 1, 65535), c.ok) << c.text;
}

}  // namespace
}  // namespace host
