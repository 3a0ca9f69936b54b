#include "app/flags.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using Outcome = FlagParse::Outcome;

const std::string kUsage =
    "Usage of prog:\n"
    "  -ikev2\n    \t同时配置 IKEv2，供 Android、iOS、macOS、Windows 自带的 VPN 客户端使用\n"
    "  -out\n    \t安装完成后自动配置分流规则\n"
    "  -rm\n    \t卸载服务并清理规则\n";

struct Case {
  std::vector<std::string> args;
  Outcome outcome;
  bool out, rm;
  std::string diagnostics;
  bool ikev2 = false;
};

TEST(Flags, TableOfCommandLines) {
  const Case cases[] = {
      {{}, Outcome::Run, false, false, ""},
      {{"-out"}, Outcome::Run, true, false, ""},
      {{"--out", "-rm"}, Outcome::Run, true, true, ""},
      {{"-out=false", "-rm=1"}, Outcome::Run, false, true, ""},
      {{"-out=T", "-rm=False"}, Outcome::Run, true, false, ""},
      {{"--rm=TRUE"}, Outcome::Run, false, true, ""},
      {{"word", "-rm"}, Outcome::Run, false, false, ""},
      {{"-", "-rm"}, Outcome::Run, false, false, ""},
      {{"--", "-rm"}, Outcome::Run, false, false, ""},
      {{"-out", "--", "-rm"}, Outcome::Run, true, false, ""},
      {{"-h"}, Outcome::Help, false, false, kUsage},
      {{"--help"}, Outcome::Help, false, false, kUsage},
      {{"-help=false"}, Outcome::Help, false, false, kUsage},
      {{"-x"}, Outcome::Malformed, false, false, "flag provided but not defined: -x\n" + kUsage},
      {{"--xyz=1"},
       Outcome::Malformed,
       false,
       false,
       "flag provided but not defined: -xyz\n" + kUsage},
      {{"-out=maybe"},
       Outcome::Malformed,
       false,
       false,
       "invalid boolean value \"maybe\" for -out: parse error\n" + kUsage},
      {{"-rm="},
       Outcome::Malformed,
       false,
       false,
       "invalid boolean value \"\" for -rm: parse error\n" + kUsage},
      {{"---out"}, Outcome::Malformed, false, false, "bad flag syntax: ---out\n" + kUsage},
      {{"-=x"}, Outcome::Malformed, false, false, "bad flag syntax: -=x\n" + kUsage},
      {{"-ikev2"}, Outcome::Run, false, false, "", true},
      {{"--ikev2", "-out"}, Outcome::Run, true, false, "", true},
      {{"-ikev2=true", "-rm"}, Outcome::Run, false, true, "", true},
      {{"-ikev2=0"}, Outcome::Run, false, false, "", false},
      {{"-ikev2=yes"},
       Outcome::Malformed,
       false,
       false,
       "invalid boolean value \"yes\" for -ikev2: parse error\n" + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagParse p = parseFlags("prog", c.args);
    EXPECT_EQ(p.outcome, c.outcome);
    EXPECT_EQ(p.flags.out, c.out);
    EXPECT_EQ(p.flags.rm, c.rm);
    EXPECT_EQ(p.flags.ikev2, c.ikev2);
    EXPECT_EQ(p.diagnostics, c.diagnostics);
  }
}

}  // namespace
}  // namespace app
