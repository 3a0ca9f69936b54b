#pragma once

// What the sandbox runs of the installation share: the texts the program prints, the files it
// must leave, and the batch secrets it drew, read back from what it wrote.

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fresh_files.h"
#include "lines.h"
#include "sandbox/sandbox.h"
#include "vpn/daemon_texts.h"
#include "vpn/install_answers.h"
#include "vpn/one_device_hook.h"
#include "vpn/random_string.h"

namespace vpn::install_run {

inline const std::string kNotice = "\033[33m[提示]\033[0m";
inline const std::string kInfo = "\033[32m[信息]\033[0m";
inline const std::string kError = "\033[31m[错误]\033[0m";
inline const std::string kGreen = "\033[32m";
inline const std::string kReset = "\033[0m";

inline const std::string kInstallLine =
    "apt install -y -q curl xl2tpd strongswan strongswan-starter strongswan-charon pptpd "
    "nftables iptables ppp";
inline const std::string kCloudQuery =
    "dpkg -l | awk '/linux-(image|headers)-[0-9].*cloud/ {print $2}'";

// The random defaults the prompts offered, in question order: L2TP name, password, key,
// PPTP name, password.
inline std::vector<std::string> offeredDefaults(const std::string& out) {
  std::vector<std::string> values;
  for (size_t at = out.find("(默认"); at != std::string::npos; at = out.find("(默认", at + 1)) {
    for (std::string_view label : {"(默认用户名: ", "(默认密码: ", "(默认PSK: "}) {
      if (out.compare(at, label.size(), label) != 0) continue;
      size_t begin = at + label.size(), end = out.find("): ", begin);
      if (end != std::string::npos) values.push_back(out.substr(begin, end - begin));
    }
  }
  return values;
}

// Answers as they stand after pressing Enter at every question.
inline InstallAnswers defaultsFrom(const std::vector<std::string>& offered) {
  return {"127.0.0.1",   "10.10.10",   "1701", offered.at(0), offered.at(1),
          offered.at(2), "192.168.30", "1723", offered.at(3), offered.at(4)};
}

inline std::string banner() {
  const std::string rule = kGreen + std::string(63, '#') + kReset + "\n";
  return "\033[H\033[2J" + rule + kGreen +
         "# L2TP/IPSec & PPTP VPN 一键安装脚本                        #" + kReset + "\n" + rule +
         "\n";
}

inline std::string question(const std::string& text) {
  return kNotice + " " + text + "\n";
}

inline std::string summary(const InstallAnswers& a) {
  auto info = [](const std::string& label, const std::string& value) {
    return kInfo + " " + label + kGreen + value + kReset + "\n";
  };
  return "\n" + info("L2TP服务器本地IP: ", a.l2tpRange + ".1") +
         info("L2TP客户端IP范围: ", a.l2tpRange + ".11-" + a.l2tpRange + ".255") +
         info("L2TP端口    : ", a.l2tpPort) + info("L2TP用户名  : ", a.l2tpUser) +
         info("L2TP密码    : ", a.l2tpPassword) + info("L2TPPSK密钥 : ", a.l2tpPSK) + "\n" +
         info("PPTP服务器本地IP: ", a.pptpRange + ".1") +
         info("PPTP客户端IP范围: ", a.pptpRange + ".11-" + a.pptpRange + ".255") +
         info("PPTP端口    : ", a.pptpPort) + info("PPTP用户名  : ", a.pptpUser) +
         info("PPTP密码    : ", a.pptpPassword) + "\n" + "正在生成配置文件...\n";
}

inline std::string closingBlock(const InstallAnswers& a) {
  const std::string rule = kGreen + std::string(47, '=') + kReset + "\n";
  return "\n" + rule + kGreen + "VPN 安装完成" + kReset + "\n" + rule + "请保留好以下信息:\n" +
         "服务器IP: " + a.serverIP + "\n" + "L2TP PSK: " + a.l2tpPSK + "\n" +
         "L2TP 主账号: " + a.l2tpUser + " / 密码: " + a.l2tpPassword + "\n" +
         "PPTP 主账号: " + a.pptpUser + " / 密码: " + a.pptpPassword + "\n" + "\n" + kNotice +
         " 已自动生成批量账号，详情请查看 /etc/ppp/chap-secrets 文件" + kReset + "\n";
}

// Everything a run with empty standard input prints. The prompts end without a line feed,
// so the next line starts right after them. `warnings` are what the file writes print after
// the summary, `last` what follows the closing block.
inline std::string defaultTranscript(const InstallAnswers& a, const std::string& warnings = "",
                                     const std::string& last = "") {
  const std::pair<std::string, std::string> asked[] = {
      {"请输入 L2TP IP范围:", "(默认范围: 10.10.10)"},
      {"请输入 L2TP 端口:", "(默认端口: 1701)"},
      {"请输入 L2TP 用户名:", "(默认用户名: " + a.l2tpUser + ")"},
      {"请输入 " + a.l2tpUser + " 的密码:", "(默认密码: " + a.l2tpPassword + ")"},
      {"请输入 L2TP PSK 密钥:", "(默认PSK: " + a.l2tpPSK + ")"},
      {"请输入 PPTP IP范围:", "(默认范围: 192.168.30)"},
      {"请输入 PPTP 端口:", "(默认端口: 1723)"},
      {"请输入 PPTP 用户名:", "(默认用户名: " + a.pptpUser + ")"},
      {"请输入 " + a.pptpUser + " 的密码:", "(默认密码: " + a.pptpPassword + ")"},
  };
  std::string out = banner() + kNotice + " 正在检查并安装依赖..." + kReset + "\n" +
                    question("正在安装依赖...") + "\n";
  for (const auto& [text, prompt] : asked) out += question(text) + prompt + ": ";
  return out + summary(a) + warnings + question("正在配置 Sysctl 参数...") + "正在启动服务...\n" +
         closingBlock(a) + last;
}

inline std::string updateFailed(const std::string& path, const std::string& error) {
  return kNotice + " 警告: 更新 " + path + " 失败: " + error + "\n";
}

inline std::string incomplete(const std::string& paths) {
  return kError + " 配置未完成，以下文件未能写入: [" + paths + "]\n";
}

inline std::vector<std::string> serviceRuns(const std::string& unit) {
  return {"systemctl daemon-reload", "systemctl enable " + unit, "systemctl restart " + unit,
          "systemctl enable xl2tpd", "systemctl restart xl2tpd", "systemctl enable pptpd",
          "systemctl restart pptpd"};
}

// The log entries after the ruleset has been loaded: the unit queries and the service runs.
inline std::vector<std::string> afterRuleset(const sandbox::RunResult& r) {
  auto log = sandbox::joined(r.log);
  auto at = std::find(log.begin(), log.end(), "systemctl restart nftables");
  return at == log.end() ? log : std::vector<std::string>(at + 1, log.end());
}

// (client, server) -> secret for every account of a chap-secrets text.
inline std::map<std::pair<std::string, std::string>, std::string> chapSecretsEntries(
    const std::string& text) {
  std::map<std::pair<std::string, std::string>, std::string> entries;
  for (const Account& a : Accounts::read(text, "").list()) {
    entries.try_emplace({a.name, std::string(serverColumn(a.protocol))}, a.secret);
  }
  return entries;
}

struct ExpectedFile {
  std::string path, text;
  mode_t mode;
};

// The batch accounts' secrets as the run wrote them: they are drawn at random, so the test
// takes them from the file, after checking that each is its own: none is another account's
// secret or a main password, and none has the form that earlier versions derived (the main
// password followed by the account's number). Whether a random secret merely contains a short
// typed password is chance, so that is asked only of a password as long as a secret.
// "?" where none was written.
inline BatchSecrets writtenBatchSecrets(const sandbox::Sandbox& sb, const InstallAnswers& a) {
  const auto written = sb.file("/etc/ppp/chap-secrets");
  const auto entries = chapSecretsEntries(written ? written->text : "");
  BatchSecrets batch;
  std::set<std::string> seen = {a.l2tpPassword, a.pptpPassword};
  for (int i = kFirstBatchHost; i <= kLastBatchHost; ++i) {
    const std::string n = std::to_string(i);
    for (auto [user, server, secrets] : {std::tuple(a.l2tpUser, "l2tpd", &batch.l2tp),
                                         std::tuple(a.pptpUser, "pptpd", &batch.pptp)}) {
      auto found = entries.find({user + n, server});
      secrets->push_back(found == entries.end() ? "?" : found->second);
      if (found == entries.end()) continue;
      const std::string& secret = found->second;
      EXPECT_EQ(secret.size(), kAccountSecretLength) << user + n;
      EXPECT_EQ(secret.find_first_not_of(randAlphabet), std::string::npos) << secret;
      for (const std::string& password : {a.l2tpPassword, a.pptpPassword}) {
        EXPECT_NE(secret, password + n) << "derived from the main password: " << user + n;
        if (password.size() >= kAccountSecretLength) {
          EXPECT_EQ(secret.find(password), std::string::npos) << secret;
        }
      }
      EXPECT_TRUE(seen.insert(secret).second) << "shared secret " << secret;
    }
  }
  return batch;
}

inline std::vector<ExpectedFile> daemonFiles(const InstallAnswers& a, const BatchSecrets& batch) {
  return {{"/etc/ipsec.conf", ipsecConf(a), 0644},
          {"/etc/ipsec.secrets", freshIpsecSecrets(a, false, batch), 0600},
          {"/etc/xl2tpd/xl2tpd.conf", xl2tpdConf(a), 0644},
          {"/etc/ppp/options.xl2tpd", optionsXl2tpd(defaultDnsServers()), 0644},
          {"/etc/pptpd.conf", pptpdConf(a), 0644},
          {"/etc/ppp/pptpd-options", pptpdOptions(defaultDnsServers()), 0644},
          {"/etc/ppp/chap-secrets", freshChapSecrets(a, batch), 0600},
          {"/etc/ppp/ip-pre-up.d/vpn-one-device", oneDeviceHook({a.l2tpRange, a.pptpRange}), 0755}};
}

inline std::vector<ExpectedFile> daemonFiles(const sandbox::Sandbox& sb, const InstallAnswers& a) {
  return daemonFiles(a, writtenBatchSecrets(sb, a));
}

inline void expectFile(const sandbox::Sandbox& sb, const std::string& path, const std::string& text,
                       mode_t mode) {
  SCOPED_TRACE(path);
  auto f = sb.file(path);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->text, text);
  EXPECT_EQ(f->mode, mode) << std::oct << f->mode;
}

inline void expectDaemonFiles(const sandbox::Sandbox& sb, const InstallAnswers& a) {
  for (const auto& f : daemonFiles(sb, a)) expectFile(sb, f.path, f.text, f.mode);
}

// A directory of the root, sorted, hidden entries included.
inline std::vector<std::string> entriesOf(const sandbox::Sandbox& sb, const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(sb.hostPath(dir))) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vpn::install_run
