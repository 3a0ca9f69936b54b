#include "console/colors.h"
#include "console/output.h"
#include "vpn/dialogue.h"

namespace vpn {
namespace {

using console::colorGreen;
using console::colorReset;
using console::infoPrefix;

// Only the value is green; the label stays in the terminal's own colour.
void infoLine(std::string_view label, std::string_view value) {
  console::print("{} {}{}{}{}\n", infoPrefix, label, colorGreen, value, colorReset);
}

}  // namespace

void printAnswerSummary(const InstallAnswers& a) {
  console::write("\n");
  infoLine("L2TP服务器本地IP: ", a.l2tpRange + ".1");
  infoLine("L2TP客户端IP范围: ", a.l2tpRange + ".11-" + a.l2tpRange + ".255");
  infoLine("L2TP端口    : ", a.l2tpPort);
  infoLine("L2TP用户名  : ", a.l2tpUser);
  infoLine("L2TP密码    : ", a.l2tpPassword);
  infoLine("L2TPPSK密钥 : ", a.l2tpPSK);
  console::write("\n");
  infoLine("PPTP服务器本地IP: ", a.pptpRange + ".1");
  infoLine("PPTP客户端IP范围: ", a.pptpRange + ".11-" + a.pptpRange + ".255");
  infoLine("PPTP端口    : ", a.pptpPort);
  infoLine("PPTP用户名  : ", a.pptpUser);
  infoLine("PPTP密码    : ", a.pptpPassword);
  console::write("\n");
  console::write("正在生成配置文件...\n");
}

void printCompletionInfo(const InstallAnswers& a) {
  const std::string rule(47, '=');
  console::write("\n");
  console::print("{}{}{}\n", colorGreen, rule, colorReset);
  console::print("{}VPN 安装完成{}\n", colorGreen, colorReset);
  console::print("{}{}{}\n", colorGreen, rule, colorReset);
  console::write("请保留好以下信息:\n");
  console::print("服务器IP: {}\n", a.serverIP);
  console::print("L2TP PSK: {}\n", a.l2tpPSK);
  console::print("L2TP 主账号: {} / 密码: {}\n", a.l2tpUser, a.l2tpPassword);
  console::print("PPTP 主账号: {} / 密码: {}\n", a.pptpUser, a.pptpPassword);
  console::print("\n{} 已自动生成批量账号，详情请查看 /etc/ppp/chap-secrets 文件{}\n",
                 console::noticePrefix, colorReset);
}

}  // namespace vpn
