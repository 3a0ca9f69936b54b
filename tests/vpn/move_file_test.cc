#include "vpn/move/move_file.h"

#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/sha256.h"

namespace vpn::move {
namespace {

MoveFile sample() {
  MoveFile m;
  m.l2tpRange = "10.20.30";
  m.l2tpPort = "1702";
  m.l2tpUser = "alice";
  m.pptpRange = "192.168.40";
  m.pptpPort = "1724";
  m.pptpUser = "bob";
  m.ikev2 = true;
  m.ikev2Id = "vpn.example.com";
  m.named = true;
  m.dns = {"1.1.1.1", "9.9.9.9"};
  m.divertPort = "7777";
  m.folders = {"carol", "dave"};
  for (const std::string& name : requiredFiles(m)) m.files[name] = "bytes of " + name + "\n";
  return m;
}

TEST(MoveManifest, ReadsBackWhatItWrote) {
  const MoveFile m = sample();
  std::map<std::string, std::string> sums;
  auto back = parseManifest(manifestText(m), sums);
  ASSERT_FALSE(back.failed()) << back.error() << "\n" << manifestText(m);
  EXPECT_EQ(back->l2tpRange, m.l2tpRange);
  EXPECT_EQ(back->l2tpPort, m.l2tpPort);
  EXPECT_EQ(back->l2tpUser, m.l2tpUser);
  EXPECT_EQ(back->pptpRange, m.pptpRange);
  EXPECT_EQ(back->pptpPort, m.pptpPort);
  EXPECT_EQ(back->pptpUser, m.pptpUser);
  EXPECT_TRUE(back->ikev2);
  EXPECT_EQ(back->ikev2Id, m.ikev2Id);
  EXPECT_TRUE(back->named);
  EXPECT_EQ(back->dns, m.dns);
  EXPECT_EQ(back->divertPort, m.divertPort);
  EXPECT_EQ(back->folders, m.folders);
  ASSERT_EQ(sums.size(), m.files.size());
  for (const auto& [name, bytes] : m.files) EXPECT_EQ(sums[name], host::sha256Hex(bytes)) << name;

  MoveFile plain = sample();
  plain.ikev2 = false;
  plain.dns.clear();
  plain.divertPort.clear();
  plain.files.clear();
  for (const std::string& name : requiredFiles(plain)) plain.files[name] = "x";
  sums.clear();
  back = parseManifest(manifestText(plain), sums);
  ASSERT_FALSE(back.failed()) << back.error();
  EXPECT_FALSE(back->ikev2);
  EXPECT_EQ(back->divertPort, "");
  EXPECT_EQ(sums.size(), 2u);
}

// Whatever goes into the daemons' files or a path comes out of the manifest checked.
TEST(MoveManifest, RefusesWhatIsNotAWholeManifestOfOurs) {
  const std::string good = manifestText(sample());
  auto edited = [&](const std::string& pattern, const std::string& with) {
    return std::regex_replace(good, std::regex(pattern), with);
  };
  const struct {
    std::string name;
    std::string text;
    std::string said;
  } cases[] = {
      {"foreign", "[Interface]\n", "不是 vpn-installer 的导出文件"},
      {"empty", "", "不是 vpn-installer 的导出文件"},
      {"newer", edited(fmt::format("vpn-installer-export {}", kVersion), fmt::format("vpn-installer-export {}", kVersion + 1)),
       fmt::format("格式版本 {} 比本程序 ({}) 新", kVersion + 1, kVersion)},
      {"a store of SQL", edited("file etc/ipsec.secrets", "file var/lib/freeradius/vpn-installer.sql"),
       "导入不会执行它"},
      {"a main account's name", edited("l2tp-user alice", "l2tp-user -alice"), "主账号的用户名不对"},
      {"a line lost", edited("pptp-port 1724\n", ""), "缺少 pptp-port"},
      {"a file lost", edited("file etc/ipsec.secrets \\S+\n", ""), "缺少 etc/ipsec.secrets"},
      {"a path of its own", edited("file etc/ipsec.secrets", "file etc/shadow"), "不认识的文件"},
      {"a folder outside", edited("folder dave", "folder .."), "folder 一行的名字不对"},
      {"a folder path", edited("folder dave", "folder a/b"), "folder 一行的名字不对"},
      {"a range", edited("l2tp-range 10.20.30", "l2tp-range 10.20.300"), "IP 范围不对"},
      {"a port", edited("l2tp-port 1702", "l2tp-port 1702; reboot"), "端口不对"},
      {"an identity", edited("ikev2-id vpn.example.com named", "ikev2-id a,b"), "ikev2-id 一行不对"},
      {"dns", edited("dns 1.1.1.1,9.9.9.9", "dns 1.1.1"), "dns 一行不对"},
      {"twice", good + "out 8888\n", "out 出现两次"},
      {"unknown", good + "shell rm -rf /\n", "不认识的一行: shell"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> sums;
    auto r = parseManifest(c.text, sums);
    ASSERT_TRUE(r.failed()) << c.name;
    EXPECT_NE(r.error().find(c.said), std::string::npos) << c.name << ": " << r.error();
  }
}

}  // namespace
}  // namespace vpn::move
