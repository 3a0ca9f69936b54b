/*
 * Takes a server into a fleet as a member and keeps account commands off it afterwards.
 * readJoinFile and checkCanJoin come first and stop the program when the join cannot go on;
 * checkCanJoin has to run while the account files still hold their accounts, as it counts them and
 * copies the files aside. setUpMember then stores the join file and writes the link, the hub's
 * name and the login settings from it. refuseOnMember sends the operator to the hub instead.
 */
#include "vpn/fleet/member.h"

#include <fmt/format.h>

#include "console/colors.h"
#include "console/output.h"
#include "console/prompt.h"
#include "host/files.h"
#include "host/probes.h"
#include "vpn/accounts/accounts.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/link_texts.h"
#include "vpn/fleet/login_texts.h"
#include "vpn/fleet/logins.h"
#include "vpn/fleet/promotion.h"
#include "vpn/fleet/revocation.h"
#include "vpn/fleet/settings.h"
#include "vpn/installation.h"

namespace vpn::fleet {
namespace {

constexpr const char* kFilesKeptDir = "/etc/vpn-installer/before-join";

// The accounts of the files go aside, whole and 0600, before the installation empties them.
void keepFilesApart() {
  if (auto made = host::makeDirs(kFilesKeptDir, 0700); made.failed()) {
    console::fatal(std::string("无法保存账号文件到 ") + kFilesKeptDir + ": " + made.error());
  }
  const std::pair<const char*, const char*> files[] = {{kChapSecretsPath, "chap-secrets"},
                                                       {kIpsecSecretsPath, "ipsec.secrets"}};
  // A file that does not exist gives an empty copy, while one that cannot be read or copied ends
  // the program, before the installation has emptied anything.
  for (const auto& [path, name] : files) {
    auto text = host::readFile(path, host::Missing::Empty);
    const std::string copy = fmt::format("{}/{}", kFilesKeptDir, name);
    auto kept = text.failed() ? host::Status::failure(text.error())
                              : host::replaceFile(copy, *text, 0600, host::ExistingMode::Forced);
    if (kept.failed()) console::fatal("无法保存 " + std::string(path) + ": " + kept.error());
  }
}

}  // namespace

JoinFile readJoinFile(const std::string& path) {
  auto text = host::readFile(path);
  // A read error and a parse error end in the same message. The return below relies on
  // console::fatal not coming back, since a failed result holds no JoinFile.
  auto j = text.failed() ? host::Result<JoinFile>::failure(text.error()) : parseJoinFile(*text);
  if (j.failed()) console::fatal("无法使用加入文件 " + path + ": " + j.error());
  return *j;
}

void checkCanJoin(const Place& here, const JoinFile& j) {
  // A hub its standby replaced comes back as the new hub's standby.
  if (here.hub && !(replacedHub() && j.standby)) {
    console::fatal("本服务器是集群中心，不能加入集群");
  }
  // Reached by a hub only when it was replaced and joins as the standby; it skips the question
  // about accounts and the copy.
  if (here.hub) return;
  if (here.member) return;  // a member already: its files hold no accounts
  const Accounts accounts =
      Accounts::read(host::readFile(kChapSecretsPath, host::Missing::Empty).valueOr(""),
                     host::readFile(kIpsecSecretsPath, host::Missing::Empty).valueOr(""));
  // A plain sum: a name found in both lists counts twice.
  const size_t count = accounts.list().size() + accounts.eapIdentities().size();
  if (count == 0) return;
  console::print(
      "{} 本服务器的文件中有 {} 个账号。成员服务器的登录全部由集群中心验证，加入后这些账号\n"
      "不能再登录: 需要它们的人请在中心上用 -adduser 添加。两个账号文件会原样保存在 {}。\n",
      console::noticePrefix, count, kFilesKeptDir);
  if (!console::askYesNo("仍然加入集群吗?")) {
    console::fatal("没有加入集群: 本服务器的账号没有改变");
  }
  // Only after a yes, so a refused join leaves no copy behind.
  keepFilesApart();
}

// Returns quietly on a server that is no member, so a command can call it first and go on.
// `command` comes without its dash: "adduser" is shown as "-adduser".
void refuseOnMember(const Place& here, std::string_view command) {
  if (!here.member) return;
  if (here.standby()) {
    console::fatal(fmt::format("本服务器是集群的备用中心，账号由集群中心 {} 管理: 请在中心上运行 -{} "
                               "(中心不能再恢复时，先在本服务器上运行 -promote)",
                               hubHost(*here.member), command));
  }
  console::fatal(fmt::format("本服务器是集群成员，账号由集群中心 {} 管理: 请在中心上运行 -{}",
                             hubHost(*here.member), command));
}

std::string hubHost(const JoinFile& j) {
  return j.hubEndpoint.substr(0, j.hubEndpoint.rfind(':'));
}

void knowTheHub(const JoinFile& j, console::ConfigWrites& writes) {
  auto hosts = host::readFile("/etc/hosts", host::Missing::Empty);
  if (hosts.failed()) {
    // An unreadable file is left alone: rewriting it from nothing would lose the operator's lines.
    // The hub's command is accepted either way.
    writes.recordFailure("/etc/hosts", hosts.error());
  } else {
    writes.replace("/etc/hosts", withHubHostLine(*hosts, j.hubAddress), 0644);
  }
  acceptHubCommand(j, writes);
}

// No step looks at the result of the one before, so a failed write does not keep the later files
// from being written.
void setUpMember(const JoinFile& j, bool ikev2, console::ConfigWrites& writes) {
  host::bestEffort(host::makeDirs(std::string(kFleetDir), 0700));
  writes.replace(std::string(kJoinedPath), joinFileText(j), 0600, host::ExistingMode::Forced);
  setUpMemberLink(j, writes);
  knowTheHub(j, writes);
  // charon listens for the hub's disconnect requests on every address, so that it binds also
  // when it starts before the link at boot; the firewall takes them from the link alone.
  RadiusLogins logins{j.hubAddress, j.secret};
  // The hub stays first in servers(), and the standby is asked only when the hub does not answer.
  if (j.standbyHub) logins.others = {j.standbyHub->address};
  // One secret serves both directions: this server's requests to the hub and the hub's disconnect
  // requests to charon.
  writeLoginFiles(logins, ikev2,
                  DisconnectListener{"0.0.0.0", j.secret}, writes);
}

}  // namespace vpn::fleet
