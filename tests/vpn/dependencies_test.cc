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
  const std::string apt =
      " curl xl2tpd strongswan strongswan-starter strongswan-charon pptpd nftables iptables ppp";
  const std::string other = " curl xl2tpd strongswan pptpd nftables iptables ppp";
  const std::pair<std::string, std::string> cases[] = {
      {"debian", "apt install -y -q" + apt},      {"ubuntu", "apt install -y -q" + apt},
      {"kali", "apt install -y -q" + apt},        {"alpine", "apk add -f -q" + other},
      {"centos", "yum install -y -q" + other},    {"rocky", "dnf install -y -q" + other},
      {"fedora", "dnf install -y -q" + other},    {"oracle", "dnf install -y -q" + other},
      {"almalinux", "dnf install -y -q" + other},
  };
  for (const auto& [id, line] : cases) {
    EXPECT_EQ(installLine(*packageCommandsFor(id)), line) << id;
    // IKEv2's plugins are packaged apart only on apt hosts; the others keep their line.
    const std::string ikev2 = id == "debian" || id == "ubuntu" || id == "kali"
                                  ? line + " libcharon-extauth-plugins libcharon-extra-plugins"
                                  : line;
    EXPECT_EQ(installLine(*packageCommandsFor(id), true), ikev2) << id;
  }
}

}  // namespace
}  // namespace vpn
