#include "vpn/fleet/members.h"

#include <fmt/format.h>

#include "console/colors.h"
#include "console/output.h"
#include "host/files.h"
#include "host/wireguard_keys.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/join_file.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/revocation.h"
#include "vpn/fleet/settings.h"
#include "vpn/installation.h"
#include "vpn/random_string.h"

namespace vpn::fleet {
namespace {

using console::infoPrefix;

constexpr size_t kSecretLength = 32;

void checkHub() {
  if (!isHub()) console::fatal("本服务器不是集群中心: 请先用 -hub 安装");
}

void checkMemberName(const std::string& name) {
  if (auto problem = memberNameProblem(name); !problem.empty()) {
    console::fatal("成员名 " + name + " 不可用: " + problem);
  }
}

// The list first, then what is made of it: a run that stops between leaves a list that the
// next installation run or command lays out again.
void saveMembers(const std::vector<Member>& members) {
  const std::string path(kMembersPath);
  host::bestEffort(host::makeDirs(std::string(kFleetDir), 0700));
  if (auto saved = host::replaceFile(path, membersText(members), 0600, host::ExistingMode::Forced);
      saved.failed()) {
    console::fatal("无法写入集群成员列表 " + path + ": " + saved.error());
  }
}

// FreeRADIUS's clients and the link's peers follow the list.
int applyMembers() {
  console::ConfigWrites writes;
  setUpRadius(hubLogins(), writes);
  if (!writes.complete()) {
    console::configurationIncomplete(writes.unwritten());
    return 1;
  }
  return 0;
}

}  // namespace

std::string joinFilePath(const std::string& name) {
  return fmt::format("/root/vpn-fleet-{}.join", name);
}

int addServer(const std::string& name) {
  checkMemberName(name);
  checkHub();
  auto in = readInstallation();
  if (in.failed()) console::fatal("未找到已安装的 VPN: " + in.error());
  std::vector<Member> members = readMembers();
  for (const Member& m : members) {
    if (m.name == name) console::fatal("集群成员 " + name + " 已经存在");
  }
  const auto address = freeLinkAddress(members);
  if (!address) console::fatal("集群链路上已没有空余地址");
  auto keys = host::newWireguardKeys();
  if (keys.failed()) console::fatal("无法生成 WireGuard 密钥: " + keys.error());
  const Member member{name, *address, keys->publicKey, randString(kSecretLength)};
  members.push_back(member);
  saveMembers(members);
  const int applied = applyMembers();

  const JoinFile join{.name = name,
                      .hubEndpoint = fmt::format("{}:{}", in->serverAddress, kLinkPort),
                      .hubPublicKey = hubLinkPublicKey(),
                      .address = member.address,
                      .privateKey = keys->privateKey,
                      .secret = member.secret,
                      .psk = in->psk,
                      .hubSshKey = hubSshPublicKey()};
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
  return applied;
}

int removeServer(const std::string& name) {
  checkMemberName(name);
  checkHub();
  std::vector<Member> members = readMembers();
  const auto before = members.size();
  std::erase_if(members, [&](const Member& m) { return m.name == name; });
  if (members.size() == before) console::fatal("集群成员 " + name + " 不存在");
  saveMembers(members);
  const int applied = applyMembers();
  console::print("{} 已移除集群成员 {}: 它的链路和登录请求不再被接受\n", infoPrefix, name);
  return applied;
}

}  // namespace vpn::fleet
