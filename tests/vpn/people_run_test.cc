// The commands that manage people, as the operator meets them: the real program in the
// sandbox after a real installation with -ikev2, with stand-ins for ip and ipsec that play the
// kernel's PPP links and charon's SAs, and stand-ins for pppd that are real processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/processes.h"
#include "host/temp_dir.h"
#include "install_run.h"
#include "skip.h"
#include "vpn/accounts/accounts.h"
#include "vpn/ikev2/profiles.h"
#include "vpn/people/texts.h"

namespace vpn {
namespace {

using namespace install_run;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTypedAnswers = "\n\nalice\nPw-l2tp-7Qz\nPsk-9xZ-kR2\n\n\nbob\nPw-pptp-3Kd\n";
const std::string kChap = "/etc/ppp/chap-secrets";
const std::string kSecrets = "/etc/ipsec.secrets";
const std::string kRule = kGreen + std::string(47, '=') + kReset + "\n";

// A pppd as the program finds it: a process whose name is "pppd" (or `name`), with the
// arguments its daemon would have given it. It ends when asked to, as pppd does.
class FakePppd {
 public:
  FakePppd(const std::string& dir, const std::vector<std::string>& args,
           const std::string& name = "pppd")
      : name_(name) {
    const std::string path = dir + "/" + name;
    if (!std::filesystem::exists(path)) {
      std::ofstream(path) << "#!/bin/bash\nsleep 120 &\nwait\n";
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // A group of its own, so that its sleep goes with it; and not the test's output, which
      // ctest reads until every holder has closed it.
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      std::vector<char*> argv = {const_cast<char*>(path.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    // Until bash has read the script, the name is still the test's own.
    for (int i = 0; i < 200 && comm() != name_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FakePppd() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    if (!ended_) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  std::string comm() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
  }
  // Whether it ended within a few seconds.
  bool ends() {
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return ended_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

class PeopleRun : public testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = sandbox::unavailableReason()) VPN_SKIP(*reason);
    auto r = sb.run({"-ikev2"}, kTypedAnswers);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    sb.script("ipsec", "exit 0");
  }

  std::string text(const std::string& path) const {
    auto f = sb.file(path);
    return f ? f->text : "(missing)";
  }
  Accounts accounts() const { return Accounts::read(text(kChap), text(kSecrets)); }
  std::string secretOf(const std::string& name, Protocol p) const {
    auto a = accounts().find(name, p);
    return a ? a->secret : "(none)";
  }
  // Both account files and every client file, with their modes.
  std::map<std::string, std::string> state() const {
    std::map<std::string, std::string> s;
    for (const std::string& path : {kChap, kSecrets}) {
      auto f = sb.file(path);
      s[path] = f ? std::to_string(f->mode) + ":" + f->text : "(missing)";
    }
    const auto root = sb.hostPath("/root/vpn-clients");
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string path = "/root/vpn-clients" + e.path().string().substr(root.size());
      auto f = sb.file(path);
      s[path] = f ? std::to_string(f->mode) + ":" + f->text : "(missing)";
    }
    return s;
  }

  sandbox::Sandbox sb;
};

std::string addedBlock(const std::string& title, const std::string& name,
                       const std::string& l2tpSecret, const std::string& l2tpAddress,
                       const std::string& pptpSecret, const std::string& pptpAddress) {
  const std::string dir = "/root/vpn-clients/" + name;
  return "\n" + kRule + kGreen + title + kReset + "\n" + kRule +
         "请保留好以下信息:\n"
         "服务器IP: 127.0.0.1\n"
         "L2TP PSK: Psk-9xZ-kR2\n"
         "L2TP/IPsec 账号: " +
         name + " / 密码: " + l2tpSecret + " / 地址: " + l2tpAddress + "\n" +
         "IKEv2 账号: " + name +
         " / 密码: 与 L2TP/IPsec 相同 / 服务器地址: 127.0.0.1 (远程 ID 也填这个地址)\n" +
         "PPTP 账号: " + name + " / 密码: " + pptpSecret + " / 地址: " + pptpAddress + "\n" +
         "IKEv2 CA 证书: " + dir + "/ca.crt\n" + "IKEv2 配置文件: " + dir +
         "/ikev2.mobileconfig (iOS/macOS), " + dir + "/ikev2.sswan (Android strongSwan), " + dir +
         "/ikev2-windows.ps1 (Windows)\n" + "\n" + kNotice +
         " PPTP 密码与 L2TP/IPsec 密码不同: PPTP 的登录过程可被破解，它的密码不能用于 L2TP/IPsec "
         "和 "
         "IKEv2\n";
}

TEST_F(PeopleRun, AddUserWritesBothFilesAndTheirOwnFolder) {
  const std::string chapBefore = text(kChap), secretsBefore = text(kSecrets);
  auto r = sb.run({"-adduser", "carol"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string l2tp = secretOf("carol", Protocol::L2tp);
  const std::string pptp = secretOf("carol", Protocol::Pptp);
  for (const std::string& s : {l2tp, pptp}) {
    EXPECT_EQ(s.size(), kAccountSecretLength) << s;
    EXPECT_EQ(s.find_first_not_of(randAlphabet), std::string::npos) << s;
  }
  EXPECT_NE(l2tp, pptp);
  EXPECT_EQ(r.out,
            addedBlock("已添加用户 carol", "carol", l2tp, "10.10.10.2", pptp, "192.168.30.2"));
  expectFile(sb, kChap,
             chapBefore + "carol    l2tpd    " + l2tp + "    10.10.10.2\n" + "carol    pptpd    " +
                 pptp + "    192.168.30.2\n",
             0600);
  expectFile(sb, kSecrets, secretsBefore + "carol : EAP \"" + l2tp + "\"\n", 0600);
  // charon rereads its secrets; nothing is restarted.
  EXPECT_THAT(sandbox::joined(r.log), ElementsAre("ipsec rereadsecrets"));

  EXPECT_EQ(sb.file("/root/vpn-clients/carol")->mode, 0700u);
  const std::string ca = text("/etc/ipsec.d/cacerts/vpn-ca.crt");
  const Ikev2ProfileValues values{"127.0.0.1", "carol", ca};
  expectFile(sb, "/root/vpn-clients/carol/ca.crt", ca, 0644);
  expectFile(sb, "/root/vpn-clients/carol/ikev2.mobileconfig", appleMobileconfig(values), 0644);
  expectFile(sb, "/root/vpn-clients/carol/ikev2.sswan", strongswanAppProfile(values), 0644);
  expectFile(sb, "/root/vpn-clients/carol/ikev2-windows.ps1", windowsVpnScript(values), 0644);
  for (const auto& [path, content] : state()) {
    if (path.starts_with("/root/")) {
      EXPECT_THAT(content, Not(HasSubstr(l2tp))) << path;
      EXPECT_THAT(content, Not(HasSubstr(pptp))) << path;
    }
  }
}

// .2 to .9 first, then an address a removal freed; .10 stays the main account's. A full range
// says how to free an address and changes nothing.
TEST_F(PeopleRun, AddressesFromTwoToNineThenFreedOnes) {
  for (int i = 2; i <= 9; ++i) {
    ASSERT_EQ(sb.run({"-adduser", "p" + std::to_string(i)}).exitStatus, 0);
    EXPECT_EQ(accounts().find("p" + std::to_string(i), Protocol::L2tp)->address,
              "10.10.10." + std::to_string(i));
    EXPECT_EQ(accounts().find("p" + std::to_string(i), Protocol::Pptp)->address,
              "192.168.30." + std::to_string(i));
  }
  const auto full = state();
  auto refused = sb.run({"-adduser", "late"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.out,
            kError +
                " L2TP 地址段 10.10.10.0/24 已没有空闲地址 (.2-.9 和 .11-.255 "
                "都已分配)，请先用 -deluser 删除不再使用的账号 (例如批量账号) 再添加\n");
  EXPECT_EQ(state(), full);

  ASSERT_EQ(sb.run({"-deluser", "alice57"}).exitStatus, 0);
  ASSERT_EQ(sb.run({"-deluser", "bob200"}).exitStatus, 0);
  ASSERT_EQ(sb.run({"-adduser", "late"}).exitStatus, 0);
  EXPECT_EQ(accounts().find("late", Protocol::L2tp)->address, "10.10.10.57");
  EXPECT_EQ(accounts().find("late", Protocol::Pptp)->address, "192.168.30.200");
  ASSERT_EQ(sb.run({"-deluser", "p3"}).exitStatus, 0);
  ASSERT_EQ(sb.run({"-adduser", "later"}).exitStatus, 0);
  EXPECT_EQ(accounts().find("later", Protocol::L2tp)->address, "10.10.10.3");
}

// Live sessions: carol on L2TP (kernel tunnel 7) and on IKEv2 as carol, as CAROL from a
// client whose identity is a distinguished name, and as @carol still connecting; alice11 on L2TP
// from before the hook noted links; friend, an operator's account with "*" for its address, on
// L2TP at alice77's address; alice on IKEv2.
class PeopleSessions : public PeopleRun {
 protected:
  void SetUp() override {
    PeopleRun::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(sb.run({"-adduser", "carol"}).exitStatus, 0);
    sb.realProc(true);  // the program looks its pppd up in /proc
    sb.env("ASAN_OPTIONS=detect_leaks=0");
    carolPppd = std::make_unique<FakePppd>(
        dir.root(), std::vector<std::string>{"plugin", "pppol2tp.so", "pppol2tp_tunnel_id", "7"});
    otherPppd = std::make_unique<FakePppd>(dir.root(), std::vector<std::string>{"115200"});
    friendPppd = std::make_unique<FakePppd>(dir.root(), std::vector<std::string>{"115200"});
    ASSERT_EQ(carolPppd->comm(), "pppd");
    sb.putFile("/run/ppp0.pid", std::to_string(carolPppd->pid()) + "\nppp0\n");
    sb.putFile("/run/ppp1.pid", std::to_string(otherPppd->pid()) + "\nppp1\n");
    sb.putFile("/run/ppp2.pid", std::to_string(friendPppd->pid()) + "\nppp2\n");
    // What the one-device hook noted when carol and friend logged in.
    sb.putFile("/run/vpn-installer-sessions/ppp0",
               std::to_string(carolPppd->pid()) + "\n10.10.10.2\ncarol");
    sb.putFile("/run/vpn-installer-sessions/ppp2",
               std::to_string(friendPppd->pid()) + "\n10.10.10.77\nfriend");
    // A note of an earlier pppd on ppp1 says nothing of the one there now.
    sb.putFile("/run/vpn-installer-sessions/ppp1", "1\n10.10.10.11\nfriend");
    sb.script("ip",
              "if [ \"$1\" = -o ]; then\n"
              "  echo '1: lo    inet 127.0.0.1/8 scope host lo'\n"
              "  echo '7: ppp0    inet 10.10.10.1 peer 10.10.10.2/32 scope global ppp0'\n"
              "  echo '8: ppp1    inet 10.10.10.1 peer 10.10.10.11/32 scope global ppp1'\n"
              "  echo '9: ppp2    inet 10.10.10.1 peer 10.10.10.77/32 scope global ppp2'\n"
              "elif [ \"$1\" = l2tp ]; then\n"
              "  printf 'Tunnel 7, encap UDP\\n  From 192.0.2.1 to 198.51.100.20\\n'\n"
              "fi\n");
    sb.script("ipsec",
              "if [ \"$1\" = statusall ]; then\n"
              "  echo 'Security Associations (3 up, 1 connecting):'\n"
              "  echo '   IKEv2-EAP[3]: ESTABLISHED 2 minutes ago, "
              "192.0.2.1[127.0.0.1]...203.0.113.9[203.0.113.9]'\n"
              "  echo '   IKEv2-EAP[3]: Remote EAP identity: carol'\n"
              "  echo '   IKEv2-EAP[4]: ESTABLISHED 5 seconds ago, "
              "192.0.2.1[127.0.0.1]...203.0.113.10[alice]'\n"
              "  echo '   IKEv2-EAP[5]: ESTABLISHED 5 seconds ago, 192.0.2.1[127.0.0.1]..."
              "203.0.113.11[C=CN, O=Home, CN=laptop]'\n"
              "  echo '   IKEv2-EAP[5]: Remote EAP identity: CAROL'\n"
              "  echo '   IKEv2-EAP[6]: CONNECTING, 192.0.2.1[%any]...203.0.113.12[@carol]'\n"
              "  echo '   IKEv2-EAP[7]: DELETING, 192.0.2.1[127.0.0.1]...203.0.113.13[carol]'\n"
              "fi\n");
  }

  // The program's own view of which commands ran, without the lookups of the sessions.
  static std::vector<std::string> changes(const sandbox::RunResult& r) {
    std::vector<std::string> out;
    for (const auto& line : sandbox::joined(r.log)) {
      if (line != "ip -o -4 addr show" && line != "ipsec statusall" &&
          line != "ip l2tp show tunnel tunnel_id 7") {
        out.push_back(line);
      }
    }
    return out;
  }

  host::TempDir dir;
  std::unique_ptr<FakePppd> carolPppd, otherPppd, friendPppd;
};

TEST_F(PeopleSessions, DelUserEndsOnlyTheirSessions) {
  const std::string chapBefore = text(kChap);
  auto r = sb.run({"-deluser", "carol"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kInfo + " 已删除用户 carol: L2TP/IPsec 10.10.10.2 PPTP 192.168.30.2 IKEv2\n" +
                       kInfo + " 已断开 carol 的 4 个在线会话\n");
  // The sessions are looked for once charon has let go of carol's login: one that came up in
  // between is ended too.
  EXPECT_THAT(
      sandbox::joined(r.log),
      ElementsAre("ipsec rereadsecrets", "ip -o -4 addr show", "ip l2tp show tunnel tunnel_id 7",
                  "ipsec statusall", "ipsec down IKEv2-EAP[3]", "ipsec down IKEv2-EAP[5]",
                  "ipsec down IKEv2-EAP[6]"));
  EXPECT_TRUE(carolPppd->ends());
  EXPECT_EQ(otherPppd->comm(), "pppd") << "someone else's session was ended";
  EXPECT_EQ(friendPppd->comm(), "pppd") << "someone else's session was ended";
  EXPECT_THAT(text(kChap), Not(HasSubstr("carol")));
  EXPECT_THAT(text(kSecrets), Not(HasSubstr("carol")));
  EXPECT_FALSE(sb.file("/root/vpn-clients/carol").has_value());
  EXPECT_TRUE(sb.file("/root/vpn-clients/ca.crt").has_value());
}

// friend logged in with an account whose address is "*" and got alice77's: the session is
// friend's, and removing alice77 leaves it alone.
TEST_F(PeopleSessions, ASessionIsTheAccountThatLoggedIn) {
  auto r = sb.run({"-deluser", "alice77"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kInfo + " 已删除用户 alice77: L2TP/IPsec 10.10.10.77 IKEv2\n");
  EXPECT_THAT(changes(r), ElementsAre("ipsec rereadsecrets"));
  EXPECT_EQ(friendPppd->comm(), "pppd");
  EXPECT_EQ(carolPppd->comm(), "pppd");
}

TEST_F(PeopleSessions, PasswdGivesNewSecretsAndEndsTheirSessions) {
  const std::string oldL2tp = secretOf("carol", Protocol::L2tp);
  const std::string oldPptp = secretOf("carol", Protocol::Pptp);
  const std::string chapBefore = text(kChap), secretsBefore = text(kSecrets);
  auto r = sb.run({"-passwd", "carol"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  const std::string l2tp = secretOf("carol", Protocol::L2tp);
  const std::string pptp = secretOf("carol", Protocol::Pptp);
  EXPECT_NE(l2tp, oldL2tp);
  EXPECT_NE(pptp, oldPptp);
  EXPECT_NE(l2tp, pptp);
  EXPECT_EQ(r.out, addedBlock("已为用户 carol 生成新密码", "carol", l2tp, "10.10.10.2", pptp,
                              "192.168.30.2") +
                       kInfo + " 已断开 carol 的 4 个在线会话\n");
  EXPECT_THAT(changes(r), ElementsAre("ipsec rereadsecrets", "ipsec down IKEv2-EAP[3]",
                                      "ipsec down IKEv2-EAP[5]", "ipsec down IKEv2-EAP[6]"));
  EXPECT_TRUE(carolPppd->ends());
  EXPECT_EQ(otherPppd->comm(), "pppd");
  // The same lines in the same places, with the new secrets.
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
  };
  expectFile(sb, kChap,
             replace(replace(chapBefore, " " + oldL2tp + " ", " " + l2tp + " "),
                     " " + oldPptp + " ", " " + pptp + " "),
             0600);
  expectFile(sb, kSecrets, replace(secretsBefore, oldL2tp, l2tp), 0600);
}

TEST_F(PeopleSessions, UsersListsAccountsAndWhoIsOnline) {
  ASSERT_EQ(sb.run({"-deluser", "alice57"}).exitStatus, 0);
  carolPppd = std::make_unique<FakePppd>(
      dir.root(), std::vector<std::string>{"plugin", "pppol2tp.so", "pppol2tp_tunnel_id", "7"});
  sb.putFile("/run/ppp0.pid", std::to_string(carolPppd->pid()) + "\n");
  // The operator's own accounts: one in chap-secrets alone, one in ipsec.secrets alone.
  sb.putFile("/etc/ppp/chap-secrets", text(kChap) + "op    l2tpd    x    *\n", 0600);
  sb.putFile("/etc/ipsec.secrets", text(kSecrets) + "ike-only : EAP \"y\"\n", 0600);
  const time_t before = std::time(nullptr);
  auto r = sb.run({"-users"});
  const time_t after = std::time(nullptr);
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  auto started = [](const FakePppd& p) {
    return localTime(host::processStart(p.pid()).valueOr(0));
  };
  // charon says how long ago an SA began, so those times follow the clock of the run: each is
  // checked against it, then left out of the comparison.
  std::string out;
  bool online = false;
  for (std::string line : linesOf(r.out)) {
    online = online || line.starts_with("在线");
    if (online && line.find(" IKEv2   ") != std::string::npos && !line.ends_with(" -")) {
      struct tm parts {};
      EXPECT_NE(::strptime(line.substr(line.size() - 19).c_str(), "%Y-%m-%d %H:%M:%S", &parts),
                nullptr)
          << line;
      parts.tm_isdst = -1;
      const time_t t = std::mktime(&parts);
      const time_t ago = line.find("203.0.113.9 ") != std::string::npos ? 120 : 5;
      EXPECT_GE(t, before - ago - 1) << line;
      EXPECT_LE(t, after - ago + 1) << line;
      line = line.substr(0, line.size() - 19) + "~";
    }
    out += line + "\n";
  }
  EXPECT_EQ(out,
            "账号 (494 个):\n"
            "用户名              协议        地址\n"
            "alice               L2TP/IKEv2  10.10.10.10\n"
            "bob                 PPTP        192.168.30.10\n"
            "carol               L2TP/IKEv2  10.10.10.2\n"
            "carol               PPTP        192.168.30.2\n"
            "op                  L2TP        *\n"
            "alice11-alice255    L2TP/IKEv2  10.10.10.11-255   共 244 个，已删除: alice57\n"
            "bob11-bob255        PPTP        192.168.30.11-255 共 245 个\n"
            "ike-only            IKEv2       地址池 (只在 /etc/ipsec.secrets 中)\n"
            "\n"
            "在线 (7 个):\n"
            "用户名              协议    客户端地址                开始时间\n"
            "carol               L2TP    198.51.100.20             " +
                started(*carolPppd) +
                "\n"
                "alice11             L2TP    -                         " +
                started(*otherPppd) +
                "\n"
                "friend              L2TP    -                         " +
                started(*friendPppd) +
                "\n"
                "carol               IKEv2   203.0.113.9               ~\n"
                "alice               IKEv2   203.0.113.10              ~\n"
                "carol               IKEv2   203.0.113.11              ~\n"
                "carol               IKEv2   203.0.113.12              -\n");
}

// Each refusal names the problem and leaves every file as it was.
TEST_F(PeopleRun, BadInputChangesNothing) {
  ASSERT_EQ(sb.run({"-adduser", "carol"}).exitStatus, 0);
  const auto before = state();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"-adduser", "ann lee"}, 1, " 用户名只能包含字母、数字和 . _ @ + - : ann lee\n"},
      {{"-adduser", "a/b"}, 1, " 用户名只能包含字母、数字和 . _ @ + - : a/b\n"},
      {{"-adduser", "esc\033[2J"}, 1, " 用户名只能包含字母、数字和 . _ @ + - : esc\\x1b[2J\n"},
      {{"-adduser="}, 1, " 用户名不能为空\n"},
      {{"-adduser", std::string(64, 'x')},
       1,
       " 用户名太长 (最多 63 个字符): " + std::string(64, 'x') + "\n"},
      {{"-adduser", "-rm"}, 1, " 用户名不能以 - 开头: -rm\n"},
      {{"-adduser", "include"}, 1, " 用户名不能是 include (strongSwan 把它当作指令)\n"},
      {{"-adduser", ".."}, 1, " 用户名不能是 . 或 ..\n"},
      {{"-deluser", "."}, 1, " 用户名不能是 . 或 ..\n"},
      {{"-adduser", "carol"}, 1, " 用户 carol 已存在\n"},
      // charon takes these for carol: her password would open them, and theirs hers.
      {{"-adduser", "Carol"},
       1,
       " 用户 Carol 与已有用户 carol 是同一个人: strongSwan 比较用户名时不区分大小写，也忽略开头的 "
       "@，Carol 的密码会被当作 carol 的密码\n"},
      {{"-adduser", "ALICE12"},
       1,
       " 用户 ALICE12 与已有用户 alice12 是同一个人: strongSwan "
       "比较用户名时不区分大小写，也忽略开头"
       "的 @，ALICE12 的密码会被当作 alice12 的密码\n"},
      {{"-adduser", "@carol"},
       1,
       " 用户名不能以 @ 开头 (strongSwan 会忽略它，@carol 就是 carol): @carol\n"},
      // The files that every person imports are not anybody's folder.
      {{"-adduser", "ca.crt"},
       1,
       " 用户名不能是 ca.crt (它是 /root/vpn-clients 中所有人共用的文件)\n"},
      {{"-deluser", "ca.crt"},
       1,
       " 用户名不能是 ca.crt (它是 /root/vpn-clients 中所有人共用的文件)\n"},
      {{"-passwd", "ikev2.sswan"},
       1,
       " 用户名不能是 ikev2.sswan (它是 /root/vpn-clients 中所有人共用的文件)\n"},
      {{"-adduser", "alice12"}, 1, " 用户 alice12 已存在\n"},
      {{"-adduser", "bob"}, 1, " 用户 bob 已存在\n"},
      {{"-deluser", "dave"}, 1, " 用户 dave 不存在\n"},
      {{"-passwd", "dave"}, 1, " 用户 dave 不存在\n"},
      // Limits are the fleet's store's: a server alone keeps none.
      {{"-adduser", "erin", "-allowance", "5GB"},
       1,
       " 限额保存在集群中心的账号库中: 请先用 -hub 把本服务器设为集群中心 (一台服务器也可以)\n"},
      {{"-limit", "carol", "-until", "2099-12-31"},
       1,
       " 限额保存在集群中心的账号库中: 请先用 -hub 把本服务器设为集群中心 (一台服务器也可以)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = sb.run(c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out, kError + c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(state(), before);
  }
  // A usage error, as for any flag.
  auto usage = sb.run({"-passwd"});
  EXPECT_EQ(usage.exitStatus, 2);
  EXPECT_THAT(usage.err, testing::StartsWith("flag needs an argument: -passwd\nUsage of "));
  EXPECT_EQ(state(), before);
}

// charon reads its secrets when it starts: while it is not running, the change is made and said
// to be in force. A running charon that fails to reread them is a failure.
TEST_F(PeopleRun, StrongSwanNotRunningIsNoFailure) {
  sb.script("ipsec", "echo 'connecting to unix:///var/run/charon.ctl failed' >&2; exit 7");
  auto r = sb.run({"-adduser", "carol"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_THAT(r.out,
              HasSubstr(kNotice + " strongSwan 没有运行，它启动时会读取新的 /etc/ipsec.secrets\n"));
  EXPECT_THAT(text(kSecrets), HasSubstr("carol : EAP"));

  host::TempDir dir;
  sb.realProc(true);
  sb.env("ASAN_OPTIONS=detect_leaks=0");
  FakePppd charon(dir.root(), {}, "charon");
  sb.putFile("/run/charon.pid", std::to_string(charon.pid()) + "\n");
  auto refused = sb.run({"-passwd", "carol"});
  EXPECT_EQ(refused.exitStatus, 1) << refused.out;
  EXPECT_THAT(refused.out, HasSubstr(" 警告: strongSwan 没有重新读取 /etc/ipsec.secrets"));
}

// -passwd gave alice a new password; a run with the answers saved before brings the typed one
// back, and says so.
TEST_F(PeopleRun, ARunThatResetsAMainPasswordSaysSo) {
  ASSERT_EQ(sb.run({"-passwd", "alice"}).exitStatus, 0);
  auto again = sb.run({"-ikev2"}, kTypedAnswers);
  ASSERT_EQ(again.exitStatus, 0) << again.out;
  EXPECT_THAT(
      again.out,
      HasSubstr(kNotice + " L2TP 主账号 alice 的密码改为本次输入的密码: /etc/ppp/chap-secrets "
                          "中原来的密码 (例如用 -passwd 生成的) 不再有效\n"));
  EXPECT_THAT(again.out, Not(HasSubstr("PPTP 主账号 bob 的密码改为")));
  EXPECT_EQ(secretOf("alice", Protocol::L2tp), "Pw-l2tp-7Qz");
  auto same = sb.run({"-ikev2"}, kTypedAnswers);
  EXPECT_THAT(same.out, Not(HasSubstr("的密码改为本次输入的密码")));
}

TEST(PeopleWithoutInstallation, EveryCommandRefuses) {
  if (auto reason = sandbox::unavailableReason()) VPN_SKIP(*reason);
  sandbox::Sandbox sb;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-users"},
                                               {"-adduser", "carol"},
                                               {"-deluser", "carol"},
                                               {"-passwd", "carol"}}) {
    SCOPED_TRACE(args[0]);
    auto r = sb.run(args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, kError +
                         " 未找到已安装的 VPN (open /etc/xl2tpd/xl2tpd.conf: No such file or "
                         "directory)，请先运行安装\n");
    EXPECT_FALSE(sb.file("/etc/ppp/chap-secrets").has_value());
  }
  sb.asUser(65534, 65534);
  auto r = sb.run({"-users"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, kError + " 错误: 必须使用 root 权限运行此脚本\n");
}

// The operator's own account and notes, in both files, outlive every command and a new run of
// the installation; so do the people added by name and the batch accounts removed, and a run
// with the same answers changes no file.
TEST_F(PeopleRun, OperatorLinesPeopleAndRemovalsOutliveEverything) {
  const std::string chapNote = "# carol's laptop, see ticket 12\nop\tl2tpd  \"op pw\"  *\n";
  const std::string secretsNote = "# kept by hand\nike-only : EAP \"y\"\n";
  sb.putFile(kChap, text(kChap) + chapNote, 0600);
  sb.putFile(kSecrets, text(kSecrets) + secretsNote, 0600);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-adduser", "carol"},
                                               {"-passwd", "carol"},
                                               {"-adduser", "dave"},
                                               {"-deluser", "dave"},
                                               {"-deluser", "alice57"},
                                               {"-deluser", "bob57"}}) {
    ASSERT_EQ(sb.run(args).exitStatus, 0) << args[0];
    EXPECT_THAT(text(kChap), HasSubstr(chapNote)) << args[0];
    EXPECT_THAT(text(kSecrets), HasSubstr(secretsNote)) << args[0];
  }
  const auto before = state();
  auto again = sb.run({"-ikev2"}, kTypedAnswers);
  ASSERT_EQ(again.exitStatus, 0) << again.out;
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(accounts().find("carol", Protocol::Pptp));
  EXPECT_FALSE(accounts().holderOf("alice57"));
  EXPECT_FALSE(accounts().holderOf("bob57"));
  EXPECT_TRUE(sb.file("/root/vpn-clients/carol/ca.crt").has_value());
}

// While another run holds the lock, a command waits a few seconds and then says so; it never
// writes in between.
TEST_F(PeopleRun, TheLockSerialisesRuns) {
  const std::string lockPath = sb.hostPath("/run/vpn-installer.lock");
  auto hold = [&] {
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return fd;
  };
  int fd = hold();
  const auto before = state();
  auto refused = sb.run({"-adduser", "carol"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.out, kError +
                             " 另一个 vpn-installer 正在运行 (flock /run/vpn-installer.lock: "
                             "held by another process)，请等它结束后再试\n");
  EXPECT_EQ(state(), before);

  // Let go while the command waits: it goes on once the lock is free, and not before.
  bool untouched = false;
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    untouched = state() == before;
    ::close(fd);
  });
  auto waited = sb.run({"-adduser", "carol"});
  holder.join();
  EXPECT_EQ(waited.exitStatus, 0) << waited.out;
  EXPECT_TRUE(untouched);
  EXPECT_TRUE(accounts().find("carol", Protocol::L2tp));
}

// The second file cannot be written: the first is put back, and both are as they were.
TEST_F(PeopleRun, AFailedWriteLeavesBothFilesAsTheyWere) {
  // ipsec.secrets made the larger file, so that a size limit lets chap-secrets through alone.
  sb.putFile(kSecrets, text(kSecrets) + "# " + std::string(30000, 'n') + "\n", 0600);
  const auto before = state();
  const size_t limit = text(kSecrets).size() + 10;
  ASSERT_GT(limit, text(kChap).size() + 200);
  sb.fileSizeLimit(static_cast<off_t>(limit));
  auto r = sb.run({"-adduser", "carol"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, updateFailed(kSecrets, "write " + kSecrets + ": File too large") + kError +
                       " 账号没有改变，以下文件未能写入: [/etc/ipsec.secrets]\n");
  EXPECT_EQ(state(), before);
  EXPECT_THAT(entriesOf(sb, "/etc/ppp"), Not(testing::Contains(testing::HasSubstr("tmp"))));
}

}  // namespace
}  // namespace vpn
