#include "vpn/fleet/members.h"

#include <fmt/format.h>

#include "console/colors.h"
#include "console/output.h"
#include "console/prompt.h"
#include "host/files.h"
#include "host/text.h"
#include "host/wireguard_keys.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/join_file.h"
#include "vpn/fleet/hub_messages.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/logins.h"
#include "vpn/fleet/promotion.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/revocation.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/standby.h"
#include "vpn/ikev2/files.h"
#include "vpn/installation.h"
#include "vpn/random_string.h"

namespace vpn::fleet {
namespace {

using console::infoPrefix;

constexpr size_t kSecretLength = 32;

void checkHub(const Place& here) {
  if (!here.hub) console::fatal("本服务器不是集群中心: 请先用 -hub 安装");
}

void checkMemberName(const std::string& name) {
  if (auto problem = memberNameProblem(name); !problem.empty()) {
    console::fatal("成员名 " + name + " 不可用: " + problem);
  }
}

// FreeRADIUS's clients and the link's peers follow the list, and the hub's own daemons ask the
// standby when it has one.
int applyMembers(bool ikev2) {
  console::ConfigWrites writes;
  const RadiusLogins own = hubLogins();
  setUpRadius(own, std::nullopt, writes);
  writeLoginFiles(own, ikev2, std::nullopt, writes);
  setUpFence(writes);
  if (!writes.complete()) {
    console::configurationIncomplete(writes.unwritten());
    return 1;
  }
  return 0;
}

// What devices reach the member at, which its IKEv2 certificate names: only the operator knows
// it. Empty: the member has no IKEv2.
std::string askIkev2Name(const std::string& member) {
  console::line(console::noticePrefix,
                fmt::format("请输入成员 {} 的公网 IP 或域名 (IKEv2 证书和配置文件使用它，"
                            "留空则该成员不提供 IKEv2):",
                            member));
  return console::readCheckedInput(
      "(默认: 不提供 IKEv2)", "", [](std::string_view answer) -> std::optional<std::string> {
        if (answer.empty() || host::isIpv4OrDnsName(answer)) {
          return std::nullopt;
        }
        return "不是 IPv4 地址或域名: " + std::string(answer);
      });
}

// Where the members reach the standby hub: its link listens there.
std::string askStandbyEndpoint(const std::string& standby) {
  console::line(console::noticePrefix,
                fmt::format("请输入备用中心 {} 的公网 IP 或域名 (集群成员通过它连接备用中心):", standby));
  return console::readCheckedInput(
      "(必须填写)", "", [](std::string_view answer) -> std::optional<std::string> {
        if (host::isIpv4OrDnsName(answer)) return std::nullopt;
        return "不是 IPv4 地址或域名: " + std::string(answer);
      });
}

// The member's server certificate, issued by the hub's CA, into the join file. Its key leaves
// only in that file.
void issueMemberCertificate(JoinFile& join) {
  const auto ca = keptAuthority();
  if (!ca) console::fatal("集群中心没有可用的 IKEv2 CA 私钥: 请先用 -ikev2 -hub 重新安装");
  auto issued = issueMemberCredentials(*ca, join.ikev2Name, std::time(nullptr));
  if (issued.failed()) console::fatal("无法签发成员的 IKEv2 证书: " + issued.error());
  join.ikev2CaPem = issued->caCertPem;
  join.ikev2CertPem = issued->serverCertPem;
  join.ikev2KeyPem = issued->serverKeyPem;
}

}  // namespace

std::vector<Ikev2OtherServer> ikev2Members() {
  std::vector<Ikev2OtherServer> out;
  for (const Member& m : readMembers()) {
    if (!m.ikev2Name.empty()) out.push_back({m.name, m.ikev2Name});
  }
  return out;
}

std::string joinFilePath(const std::string& name) {
  return fmt::format("/root/vpn-fleet-{}.join", name);
}

int addServer(const std::string& name, const Place& here, bool standby) {
  checkMemberName(name);
  checkHub(here);
  if (standby) {
    if (auto s = recordedStandby()) console::fatal("集群已有备用中心 " + s->name);
  }
  auto in = readInstallation();
  if (in.failed()) console::fatal("未找到已安装的 VPN: " + in.error());
  std::vector<Member> members = readMembers();
  for (const Member& m : members) {
    if (m.name == name) console::fatal("集群成员 " + name + " 已经存在");
  }
  const auto address = freeLinkAddress(members, hubLinkAddress());
  if (!address) console::fatal("集群链路上已没有空余地址");
  auto keys = host::newWireguardKeys();
  if (keys.failed()) console::fatal("无法生成 WireGuard 密钥: " + keys.error());
  JoinFile join;
  join.name = name;
  join.hubEndpoint = fmt::format("{}:{}", in->serverAddress, kLinkPort);
  join.hubAddress = hubLinkAddress();
  join.address = *address;
  join.privateKey = keys->privateKey;
  join.secret = randString(kSecretLength);
  join.psk = in->psk;
  if (!standby) join.standbyHub = recordedStandby();
  if (in->ikev2.enabled) join.ikev2Name = askIkev2Name(name);
  if (join.hasIkev2()) issueMemberCertificate(join);
  std::optional<StandbyRecord> record;
  if (standby) {
    record = StandbyRecord{name, *address, askStandbyEndpoint(name), keys->publicKey};
    auto part = openStoreToStandby(*address);
    if (part.failed()) console::fatal("无法准备备用中心: " + part.error());
    join.standby = std::move(part).value();
  }
  const Member member{name, *address, keys->publicKey, join.secret, join.ikev2Name};
  members.push_back(member);
  // The list first, then what is made of it: a run that stops between leaves a list that the
  // next installation run or command lays out again.
  saveMembers(members);
  if (record) {
    if (auto kept = host::replaceFile(std::string(kStandbyPath), standbyRecordText(*record), 0600,
                                      host::ExistingMode::Forced);
        kept.failed()) {
      console::fatal("无法写入 " + std::string(kStandbyPath) + ": " + kept.error());
    }
  }
  int applied = applyMembers(in->ikev2.enabled);
  // The members that were there before learn of the standby; the standby, of a new member.
  const bool told = record ? tellMembersOfStandby(record) : tellStandbyOfMembers(members);
  if (!told) applied = 1;
  join.hubPublicKey = hubLinkPublicKey();
  join.hubSshKey = hubSshPublicKey();
  const std::string path = joinFilePath(name);
  if (auto written = host::replaceFile(path, joinFileText(join), 0600, host::ExistingMode::Forced);
      written.failed()) {
    console::fatal("无法写入加入文件 " + path + ": " + written.error());
  }
  console::print("{} 已添加集群成员 {} (链路地址 {})\n", infoPrefix, name, member.address);
  // The installation's own address for the hub: a member that reaches it by another one (the
  // same private network, a NAT) takes the join file with that address on its "hub" line.
  if (in->serverAddress.empty() || in->serverAddress.starts_with("127.")) {
    console::print(
        "{} 警告: 安装时未能获取中心的公网地址，加入文件中 hub 一行是 {}: 请改为成员服务器能连到的"
        "中心地址\n",
        console::noticePrefix, join.hubEndpoint);
  }
  console::print(
      "{} 加入文件: {}\n"
      "它含有成员的私钥和 RADIUS 密钥，中心不保存私钥: 只复制到新服务器，在那里运行\n"
      "  vpn-installer -join {}\n"
      "然后删除两边的这个文件。\n",
      infoPrefix, path, path);
  if (join.hasIkev2()) {
    // Every person's folder gets the member's profiles, with the CA they already trust.
    console::ConfigWrites writes;
    writeOtherServerFiles({name, join.ikev2Name}, writes);
    console::print(
        "{} IKEv2: 成员证书由中心的 CA 签发，名字是 {}。每个人的文件夹 {}/<用户名>/ 中\n"
        "有它的配置文件 (ikev2-{}.*)，设备不必再导入 CA\n",
        infoPrefix, join.ikev2Name, kIkev2ClientDir, name);
    if (!writes.complete()) {
      console::configurationIncomplete(writes.unwritten());
      applied = 1;
    }
  }
  return applied;
}

int removeServer(const std::string& name, const Place& here) {
  checkMemberName(name);
  checkHub(here);
  auto in = readInstallation();
  if (in.failed()) console::fatal("未找到已安装的 VPN: " + in.error());
  std::vector<Member> members = readMembers();
  const auto before = members.size();
  std::erase_if(members, [&](const Member& m) { return m.name == name; });
  if (members.size() == before) console::fatal("集群成员 " + name + " 不存在");
  const auto standby = recordedStandby();
  const bool wasStandby = standby && standby->name == name;
  saveMembers(members);
  // The hub's daemons stop asking it, and so do the members.
  if (wasStandby) {
    host::bestEffort(host::removeFile(std::string(kStandbyPath)));
    if (auto closed = closeStoreToStandby(); closed.failed()) {
      console::print("{} 警告: 账号库仍向 {} 开放: {}\n", console::noticePrefix, name,
                     closed.error());
    }
  }
  int applied = applyMembers(in->ikev2.enabled);
  const bool told = wasStandby ? tellMembersOfStandby(std::nullopt) : tellStandbyOfMembers(members);
  if (!told) applied = 1;
  console::print("{} 已移除集群成员 {}: 它的链路和登录请求不再被接受\n", infoPrefix, name);
  if (auto removed = removeOtherServerFiles(name); removed.failed()) {
    console::print("{} 警告: 未能删除成员 {} 的 IKEv2 配置文件: {}\n", console::noticePrefix, name,
                   removed.error());
    applied = 1;
  }
  return applied;
}

}  // namespace vpn::fleet
