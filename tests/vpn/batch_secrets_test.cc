#include "vpn/batch_secrets.h"

#include <gtest/gtest.h>

#include "vpn/daemon_texts.h"

namespace vpn {
namespace {

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

TEST(ChapSecretsEntries, TableOfLines) {
  const struct {
    std::string text;
    Entries entries;
  } cases[] = {
      {"", {}},
      {"# c s secret\n", {}},
      {"u    l2tpd    pw    10.10.10.10\n", {{{"u", "l2tpd"}, "pw"}}},
      {"u\tl2tpd  pw", {{{"u", "l2tpd"}, "pw"}}},
      {"u l2tpd pw # a note\n", {{{"u", "l2tpd"}, "pw"}}},
      {"\"ann lee\" l2tpd \"a b\" *\n", {{{"ann lee", "l2tpd"}, "a b"}}},
      {"u l2tpd \"say\\\"hi\\\"\" *\n", {{{"u", "l2tpd"}, "say\"hi\""}}},
      {"u l2tpd 'single quoted' *\n", {{{"u", "l2tpd"}, "single quoted"}}},
      {"u l2tpd \"pw#1\" *\r\n", {{{"u", "l2tpd"}, "pw#1"}}},
      // Lines that do not parse are skipped, the others still read.
      {"u l2tpd \"open\nv l2tpd ok *\n", {{{"v", "l2tpd"}, "ok"}}},
      {"only two\nv l2tpd ok\n", {{{"v", "l2tpd"}, "ok"}}},
      // The first line for a name and server counts, as for pppd.
      {"u l2tpd first\nu l2tpd second\nu pptpd third\n",
       {{{"u", "l2tpd"}, "first"}, {{"u", "pptpd"}, "third"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(chapSecretsEntries(c.text), c.entries);
  }
}

class BatchChoice : public testing::Test {
 protected:
  InstallAnswers a{.serverIP = "203.0.113.7",
                   .l2tpRange = "10.10.10",
                   .l2tpPort = "1701",
                   .l2tpUser = "ann",
                   .l2tpPassword = "main-l2tp",
                   .l2tpPSK = "key",
                   .pptpRange = "192.168.30",
                   .pptpPort = "1723",
                   .pptpUser = "bob",
                   .pptpPassword = "main-pptp"};
  int drawn = 0;
  std::function<std::string()> fresh = [this] { return "fresh" + std::to_string(++drawn); };
};

TEST_F(BatchChoice, FreshSecretForEveryAccountOfANewFile) {
  BatchSecrets b = chooseBatchSecrets(a, "", fresh);
  ASSERT_EQ(b.l2tp.size(), 245u);
  ASSERT_EQ(b.pptp.size(), 245u);
  EXPECT_EQ(drawn, 490);
  EXPECT_EQ(b.l2tp.front(), "fresh1");
  EXPECT_EQ(b.pptp.front(), "fresh2");
  EXPECT_EQ(b.pptp.back(), "fresh490");
}

TEST_F(BatchChoice, KeepsWhatTheFileHoldsForTheSameNameAndServer) {
  const std::string existing =
      "ann11    l2tpd    kept-11    10.10.10.11\n"
      "bob255    pptpd    \"kept 255\"    192.168.30.255\n"
      "ann12    pptpd    other-server    *\n"  // another server's account of that name
      "ann13    l2tpd    main-l2tp13    *\n"   // derived from the main password: not kept
      "ann14    l2tpd    \"\"    *\n"          // empty: not kept
      "carol11    l2tpd    someone-else    *\n";
  BatchSecrets b = chooseBatchSecrets(a, existing, fresh);
  EXPECT_EQ(b.l2tp[0], "kept-11");
  EXPECT_EQ(b.pptp.back(), "kept 255");
  EXPECT_TRUE(b.l2tp[1].starts_with("fresh"));
  EXPECT_TRUE(b.l2tp[2].starts_with("fresh"));
  EXPECT_TRUE(b.l2tp[3].starts_with("fresh"));
  EXPECT_EQ(drawn, 488);
}

// What the installer writes, it reads back unchanged, whatever quoting a secret needed.
TEST_F(BatchChoice, WrittenFileReadsBackTheSameSecrets) {
  BatchSecrets b = chooseBatchSecrets(a, "", fresh);
  b.l2tp[0] = "a b";
  b.l2tp[1] = "say\"hi\"";
  b.l2tp[2] = "back\\slash";
  b.l2tp[3] = "pw#1";
  b.pptp[0] = "it's";
  int none = 0;
  BatchSecrets again = chooseBatchSecrets(a, buildChapSecrets(a, b), [&none] {
    ++none;
    return std::string("unexpected");
  });
  EXPECT_EQ(none, 0);
  EXPECT_EQ(again.l2tp, b.l2tp);
  EXPECT_EQ(again.pptp, b.pptp);
}

}  // namespace
}  // namespace vpn
