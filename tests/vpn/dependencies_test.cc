#include "vpn/dependencies.h"

#include <gtest/gtest.h>

namespace vpn {
namespace {

TEST(PackageCommands, TableOfDistributions) {
  struct Case {
    std::string id;
    std::optional<std::string> update, install;
  };
  const std::string apt = "apt install -y -q", dnf = "dnf install -y -q";
  const Case cases[] = {
      {"debian", "apt update -y -q", apt},
      {"ubuntu", "apt update -y -q", apt},
      {"kali", "apt update -y -q", apt},
      {"alpine", "apk update -f -q", "apk add -f -q"},
      {"centos", "yum update -y -q", "yum install -y -q"},
      {"rocky", "dnf update -y -q", dnf},
      {"fedora", "dnf update -y -q", dnf},
      {"oracle", "dnf update -y -q", dnf},
      {"almalinux", "dnf update -y -q", dnf},
      // Only the exact ID counts.
      {"Debian", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"debian ", std::nullopt, std::nullopt},
      {"\"debian\"", std::nullopt, std::nullopt},
      {"arch", std::nullopt, std::nullopt},
      {"ol", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("id=" + c.id);
    auto got = packageCommandsFor(c.id);
    ASSERT_EQ(got.has_value(), c.update.has_value());
    if (!got) continue;
    EXPECT_EQ(got->updateCommand, *c.update);
    EXPECT_EQ(got->installCommand, *c.install);
  }
}

TEST(PackageCommands, InstallLineAppendsEveryPackage) {
  EXPECT_EQ(installLine(*packageCommandsFor("debian")),
            "apt install -y -q curl xl2tpd strongswan pptpd nftables iptables ppp");
  EXPECT_EQ(installLine(*packageCommandsFor("alpine")),
            "apk add -f -q curl xl2tpd strongswan pptpd nftables iptables ppp");
  EXPECT_EQ(installLine({"", "x"}), "x curl xl2tpd strongswan pptpd nftables iptables ppp");
}

}  // namespace
}  // namespace vpn
