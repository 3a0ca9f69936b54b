#include "console/colors.h"
#include "console/output.h"
#include "vpn/accounts/layout.h"
#include "vpn/accounts/names.h"
#include "vpn/closing_block.h"
#include "vpn/dialogue.h"
#include "vpn/ikev2/certificates.h"

namespace vpn {
namespace {

using console::colorGreen;
using console::colorReset;
using console::infoPrefix;

// Only the value is green; the label stays in the terminal's own colour.
void infoLine(std::string_view label, std::string_view value) {
  console::print("{} {}{}{}{}\n", infoPrefix, label, colorGreen, value, colorReset);
}

// The batch accounts' addresses, as the summary has always named the clients' range.
std::string clientRange(const std::string& range) {
  return hostAddress(range, kFirstBatchHost) + "-" + hostAddress(range, kLastBatchHost);
}

}  // namespace

void printAnswerSummary(const InstallAnswers& a) {
  console::write("\n");
  infoLine("L2TP服务器本地IP: ", hostAddress(a.l2tpRange, kServerHost));
  infoLine("L2TP客户端IP范围: ", clientRange(a.l2tpRange));
  infoLine("L2TP端口    : ", a.l2tpPort);
  infoLine("L2TP用户名  : ", a.l2tpUser);
  infoLine("L2TP密码    : ", a.l2tpPassword);
  infoLine("L2TPPSK密钥 : ", a.l2tpPSK);
  console::write("\n");
  infoLine("PPTP服务器本地IP: ", hostAddress(a.pptpRange, kServerHost));
  infoLine("PPTP客户端IP范围: ", clientRange(a.pptpRange));
  infoLine("PPTP端口    : ", a.pptpPort);
  infoLine("PPTP用户名  : ", a.pptpUser);
  infoLine("PPTP密码    : ", a.pptpPassword);
  console::write("\n");
  console::write("正在生成配置文件...\n");
}

void printCompletionInfo(const InstallAnswers& a, bool hub) {
  console::write(closingBlockHead("VPN 安装完成", a.serverIP));
  console::print("L2TP PSK: {}\n", a.l2tpPSK);
  console::print("L2TP 主账号: {} / 密码: {}\n", a.l2tpUser, a.l2tpPassword);
  console::print("PPTP 主账号: {} / 密码: {}\n", a.pptpUser, a.pptpPassword);
  if (hub) {
    // The store keeps only the hashes: a batch account's password is given out anew.
    console::print(
        "\n{} 批量账号在账号库中，只保存了密码的 NT 哈希: 用 -users 查看它们，用 -passwd <用户名> "
        "为其中一个生成新密码，再交给使用它的人{}\n",
        console::noticePrefix, colorReset);
    return;
  }
  console::print("\n{} 已自动生成批量账号，详情请查看 /etc/ppp/chap-secrets 文件{}\n",
                 console::noticePrefix, colorReset);
}

void printMemberCompletionInfo(const InstallAnswers& a, std::string_view hub) {
  console::write(closingBlockHead("VPN 安装完成 (集群成员)", a.serverIP));
  console::print("L2TP PSK: {}\n", a.l2tpPSK);
  console::print("账号: 由集群中心 {} 管理，在中心上用 -adduser 添加、用 -users 查看\n", hub);
}

void printIkev2Info(const InstallAnswers& a, const Ikev2Plan& plan,
                    Ikev2Certificates certificates, bool member) {
  const std::string dir(kIkev2ClientDir);
  console::write("\n");
  console::print("IKEv2 服务器地址: {} (远程 ID 也填这个地址)\n", plan.serverId);
  if (member) {
    // The people and their files are the hub's: this server's certificate is its CA's.
    console::write("IKEv2 账号: 与 L2TP 账号相同 (由集群中心管理)\n");
    console::print(
        "IKEv2 证书: 由集群中心的 CA 签发; 每个人的配置文件在中心的 {}/<用户名>/ 中\n", dir);
    return;
  }
  console::write("IKEv2 账号: 与 L2TP 账号相同 (主账号和批量账号)\n");
  console::print("IKEv2 CA 证书: {}/{}\n", dir, kIkev2ClientCaName);
  console::print(
      "IKEv2 配置文件: {0}/{1} (iOS/macOS), {0}/{2} (Android strongSwan), {0}/{3} (Windows)\n", dir,
      kIkev2AppleProfileName, kIkev2AndroidProfileName, kIkev2WindowsScriptName);
  if (certificates == Ikev2Certificates::Renewed) {
    console::line(console::noticePrefix, "已生成新的 CA 证书，每台设备都需要重新导入 " + dir + "/" +
                                             std::string(kIkev2ClientCaName));
  }
  if (certificates == Ikev2Certificates::Reissued) {
    console::line(console::noticePrefix,
                  "已用原来的 CA 重新签发服务器证书: 设备不必重新导入 CA");
  }
  if (!ikev2Identity(a.l2tpUser)) {
    console::line(console::noticePrefix,
                  "警告: L2TP 用户名含有 IKEv2 不能使用的字符 (只能用字母、数字和 . _ @ + -)，"
                  "IKEv2 没有可用账号");
  }
  if (plan.serverId == "127.0.0.1") {
    console::line(console::noticePrefix,
                  "警告: 未能获取服务器公网 IP，IKEv2 证书中的地址是 127.0.0.1，"
                  "获取到公网 IP 后请重新运行本程序");
  }
}

}  // namespace vpn
