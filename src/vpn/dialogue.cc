#include "vpn/dialogue.h"

#include "console/colors.h"
#include "console/output.h"
#include "console/prompt.h"
#include "network/public_ip.h"
#include "vpn/accounts/layout.h"
#include "vpn/accounts/names.h"
#include "vpn/random_string.h"

namespace vpn {
namespace {

using console::noticePrefix;

std::string askWithDefault(std::string_view question, std::string_view prompt,
                           std::string_view defaultValue) {
  console::line(noticePrefix, question);
  return console::readInput(prompt, defaultValue);
}

// A range goes into the daemons' files, the ruleset and a root script: only three numbers of
// 0 to 255 are taken.
std::string askRange(std::string_view question, std::string_view defaultValue) {
  console::line(noticePrefix, question);
  return console::readCheckedInput(
      fmt::format("(默认范围: {})", defaultValue), defaultValue,
      [](std::string_view answer) -> std::optional<std::string> {
        if (isRange(answer)) return std::nullopt;
        return fmt::format("IP范围只能是 0-255 之间的三个数字，用 . 隔开 (例如 10.10.10): {}",
                           shownName(answer));
      });
}

std::string askRandom(std::string_view question, std::string_view promptLabel, size_t length) {
  const std::string offered = randString(length);
  console::line(noticePrefix, question);
  return console::readInput(fmt::format("({}: {})", promptLabel, offered), offered);
}

// A password or the PSK: printable text (secretProblem), what every daemon and client takes.
std::string askSecret(std::string_view question, std::string_view promptLabel, size_t length) {
  const std::string offered = randString(length);
  console::line(noticePrefix, question);
  return console::readCheckedInput(fmt::format("({}: {})", promptLabel, offered), offered,
                                   [](std::string_view answer) { return secretProblem(answer); });
}

}  // namespace

InstallAnswers givenAnswers(InstallAnswers a) {
  a.serverIP = network::getPublicIP();
  console::write("\n");
  return a;
}

InstallAnswers askInstallAnswers() {
  InstallAnswers a;
  a.serverIP = network::getPublicIP();
  console::write("\n");
  a.l2tpRange = askRange("请输入 L2TP IP范围:", "10.10.10");
  a.l2tpPort = askWithDefault("请输入 L2TP 端口:", "(默认端口: 1701)", "1701");
  a.l2tpUser = askRandom("请输入 L2TP 用户名:", "默认用户名", 5);
  a.l2tpPassword = askSecret(fmt::format("请输入 {} 的密码:", a.l2tpUser), "默认密码", 7);
  a.l2tpPSK = askSecret("请输入 L2TP PSK 密钥:", "默认PSK", 20);
  a.pptpRange = askRange("请输入 PPTP IP范围:", "192.168.30");
  a.pptpPort = askWithDefault("请输入 PPTP 端口:", "(默认端口: 1723)", "1723");
  a.pptpUser = askRandom("请输入 PPTP 用户名:", "默认用户名", 5);
  a.pptpPassword = askSecret(fmt::format("请输入 {} 的密码:", a.pptpUser), "默认密码", 7);
  return a;
}

}  // namespace vpn
