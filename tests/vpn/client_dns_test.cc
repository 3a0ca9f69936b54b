#include "vpn/client_dns.h"

#include <gtest/gtest.h>

namespace vpn {
namespace {

TEST(ClientDns, WhatAnInstalledOptionsFileHandsOut) {
  const struct {
    std::string text;
    DnsServers servers;
  } cases[] = {
      {"", {}},
      {"ms-dns 8.8.8.8\nms-dns 114.114.114.114\n", {"8.8.8.8", "114.114.114.114"}},
      {"noccp\n  ms-dns\t1.1.1.1\nauth\n", {"1.1.1.1"}},
      {"ms-dns 1.1.1.1\nms-dns 2.2.2.2\nms-dns 3.3.3.3\n", {"1.1.1.1", "2.2.2.2"}},
      {"# ms-dns 1.1.1.1\nms-dns dns.example\nms-dns\nms-dns 9.9.9.9\n", {"9.9.9.9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(msDnsOf(c.text), c.servers) << c.text;
  EXPECT_EQ(msDnsOf(msDnsLines({"1.1.1.1", "9.9.9.9"})), (DnsServers{"1.1.1.1", "9.9.9.9"}));
  EXPECT_EQ(commaList({"1.1.1.1", "9.9.9.9"}), "1.1.1.1,9.9.9.9");
}

}  // namespace
}  // namespace vpn
