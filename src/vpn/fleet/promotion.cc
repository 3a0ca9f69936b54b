/*
 * Hands the hub's role to its standby and holds the replaced hub back. On the standby,
 * promoteStandby makes the store writable, lays out the hub's files from the join file and the
 * kept keys, drops the join file, sets up the daemons and then tells the members. On the old hub,
 * the timer from setUpFence serves fenceHub, which asks the standby's PostgreSQL and notes a
 * promotion in kFencedPath. On a member, promotedHub turns the message into a new join file. The
 * runs share no memory, only these files, so the order in which they are written and removed
 * matters.
 */
#include "vpn/fleet/promotion.h"

#include <fmt/format.h>

#include "console/colors.h"
#include "console/config_writes.h"
#include "console/output.h"
#include "console/prompt.h"
#include "host/command.h"
#include "host/files.h"
#include "host/probes.h"
#include "host/text.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/hub_messages.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/link_texts.h"
#include "vpn/fleet/logins.h"
#include "vpn/fleet/member.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/limits_timer.h"
#include "vpn/fleet/renewal.h"
#include "vpn/fleet/revocation.h"
#include "vpn/fleet/replication_texts.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/standby.h"
#include "vpn/fleet/store_client.h"
#include "vpn/fleet/store_setup.h"
#include "host/wireguard_keys.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/installation.h"

namespace vpn::fleet {
namespace {

using console::infoPrefix;
using console::noticePrefix;

// Ends the process on failure, so no later step builds on a file that is not there; the daemons'
// files go through ConfigWrites instead, which records failures and goes on.
void keep(const std::string& path, const std::string& text, mode_t mode) {
  if (auto kept = host::replaceFile(path, text, mode, host::ExistingMode::Forced); kept.failed()) {
    console::fatal("无法写入 " + path + ": " + kept.error());
  }
}

// This server's copy of the store takes writes: PostgreSQL's own promotion.
void promoteStore() {
  const StoreSetting store = hubStore();
  auto recovery = runStore(store, "SELECT pg_is_in_recovery();");
  if (recovery.failed()) console::fatal("无法读取本服务器的账号库: " + recovery.error());
  // A run that stopped after the promotion, with the join file still in place, comes by here again
  // and goes on with the files.
  if (host::trimSpace(*recovery) == "f") return;  // promoted before
  auto cluster = runningCluster();
  if (cluster.failed()) console::fatal(cluster.error());
  // Waits up to 60 seconds. pg_promote reports a promotion that did not finish in time as a false
  // result, not as an error, so the recovery state is read once more below.
  if (auto promoted = runAsPostgres(*cluster, "SELECT pg_promote(true, 60);"); promoted.failed()) {
    console::fatal("PostgreSQL 没有提升: " + promoted.error());
  }
  auto after = runStore(store, "SELECT pg_is_in_recovery();");
  if (after.failed() || host::trimSpace(*after) != "f") {
    console::fatal("PostgreSQL 没有提升: 账号库仍是只读的副本");
  }
}

// The hub's SSH key and the fleet's CA where the hub keeps them.
void takeKeys() {
  auto ssh = host::readFile(std::string(kStandbySshKeyPath));
  if (ssh.failed()) console::fatal("没有集群中心的 SSH 密钥: " + ssh.error());
  keep(std::string(kHubSshKeyPath), *ssh, 0600);
  // The public half is derived from the private key, so the standby needs to keep only the latter.
  // ssh-keygen refuses a private key that others can read, hence the 0600 above.
  auto pub = host::runCommandOutput("ssh-keygen", {"-y", "-f", std::string(kHubSshKeyPath)});
  if (pub.failed()) console::fatal("无法读取集群中心的 SSH 密钥: " + pub.error());
  keep(std::string(kHubSshPublicKeyPath),
       fmt::format("{} {}\n", host::trimSpace(*pub), kHubSshKeyComment), 0644);
  auto caKey = host::readFile(std::string(kStandbyCaKeyPath));
  auto caCert = host::readFile(std::string(kStandbyCaCertPath));
  // The CA is taken only when both its key and certificate can be read; without them the promotion
  // goes on. A CA certificate already in charon's directory is left as it is.
  if (!caKey.failed() && !caCert.failed()) {
    host::bestEffort(host::makeDirs("/etc/ipsec.d/private", 0700));
    host::bestEffort(host::makeDirs("/etc/ipsec.d/cacerts", 0755));
    keep(std::string(kIkev2CaKeyPath), *caKey, 0600);
    if (!host::fileExists(std::string(kIkev2CharonCaPath))) {
      keep(std::string(kIkev2CharonCaPath), *caCert, 0644);
    }
  }
  // Last, because a failed write above ends the process: the kept keys are then still here for the
  // next run.
  host::bestEffort(host::removeTree(std::string(kStandbyKeysDir)));
}

// What the members check the promotion against: the standby each of them knows.
StandbyRecord selfRecord(const JoinFile& j) {
  return {j.name, j.address, hubHost(j), host::wireguardPublicKey(j.privateKey).valueOr("")};
}

bool tellMembers(const StandbyRecord& self) {
  bool ok = true;
  // tellMember stands before `ok` so that a failure does not short-circuit the rest: if the first
  // of three members is out of reach, the other two are still told and the result is false.
  for (const Member& m : readMembers()) ok = tellMember(m, "promoted", standbyRecordText(self)) && ok;
  if (!ok) {
    console::print("{} 没有告诉到的成员仍先问原来的中心、再问本服务器: 它们能连上时，在本服务器上"
                   "再次运行 -promote\n",
                   noticePrefix);
  }
  return ok;
}

}  // namespace

int promoteStandby(const Place& here) {
  // A later run on the promoted server. The join file is gone by then, so the record comes from
  // kPromotedSelfPath. Nothing notes which members were reached, so the message goes to all of
  // them again.
  if (here.hub) {
    const auto old = retiredHub();
    if (!old) console::fatal("本服务器已是集群中心");
    // The members that could not be told at the promotion.
    const auto self = parseStandbyRecord(host::readFile(std::string(kPromotedSelfPath)).valueOr(""));
    if (!self) console::fatal("本服务器已是集群中心");
    return tellMembers(*self) ? 0 : 1;
  }
  if (!here.standby()) console::fatal("本服务器不是集群的备用中心");
  const JoinFile& j = *here.member;
  auto in = readInstallation();
  if (in.failed()) console::fatal("未找到已安装的 VPN: " + in.error());
  console::print(
      "{} 提升后本服务器是集群中心; 原来的中心 {} 即使恢复，也不再决定任何登录、不再写入账号库，\n"
      "成员也不再连接它。只在它不能恢复 (或要很久才能恢复) 时这样做。\n",
      noticePrefix, hubHost(j));
  if (!console::askYesNo("把本服务器提升为集群中心吗?")) {
    console::fatal("没有提升: 本服务器仍是备用中心");
  }
  // Comes before any file is written: if PostgreSQL does not promote, the process ends here and
  // the server is still the standby.
  promoteStore();
  // The hub's files, from what the standby kept; the join file goes last: from then on this
  // server is the hub.
  std::vector<Member> members = parseMembers(j.standby->membersText).valueOr({});
  // The hub's list has this server as a member. Left in, it would be its own peer and be sent its
  // own promotion message.
  std::erase_if(members, [&](const Member& m) { return m.name == j.name; });
  saveMembers(members);
  const StandbyRecord self = selfRecord(j);
  keep(std::string(kRetiredHubPath), standbyRecordText({"hub", j.hubAddress, hubHost(j),
                                                        j.hubPublicKey}),
       0600);
  // Built from the join file's private key and written before that file goes, since a later
  // -promote needs it to tell the members.
  keep(std::string(kPromotedSelfPath), standbyRecordText(self), 0600);
  takeKeys();
  host::bestEffort(host::removeFile(std::string(kJoinedPath)));
  console::ConfigWrites writes;
  const RadiusLogins own = hubLogins();
  setUpRadius(own, std::nullopt, writes);
  writeLoginFiles(own, in->ikev2.enabled, std::nullopt, writes);
  setUpRenewal(writes);
  setUpLimitsTimer(writes);
  // charon rereads its settings on SIGHUP, so this follows writeLoginFiles. pkill also fails when
  // no charon runs, which does not matter here.
  host::bestEffort(host::runCommandOutput("pkill", {"-HUP", "-x", "charon"}));
  int status = 0;
  if (!writes.complete()) {
    console::configurationIncomplete(writes.unwritten());
    status = 1;
  }
  console::print("{} 本服务器 ({}) 已是集群中心: 账号库可写，账号命令、-addserver 和 -users 在这里运行\n",
                 infoPrefix, j.address);
  // Told last, when the login daemons here have been set up, since members turn to this server on
  // hearing it. A member out of reach only changes the exit status; the promotion stands.
  if (!tellMembers(self)) status = 1;
  return status;
}

void setUpFence(console::ConfigWrites& writes) {
  const std::string unit(kFenceUnit);
  const std::string service = "/etc/systemd/system/" + unit + ".service";
  const std::string timer = "/etc/systemd/system/" + unit + ".timer";
  // Follows the standby's record, so callers write or remove that record first, as addServer and
  // removeServer do.
  if (!recordedStandby()) {
    if (!host::fileExists(timer)) return;
    // Disabled while the unit file still exists, since systemctl reads from it which links to
    // remove; the reload comes once both files are gone.
    host::bestEffort(host::runCommand("systemctl", {"disable", "--now", unit + ".timer"}));
    host::bestEffort(host::removeFile(timer));
    host::bestEffort(host::removeFile(service));
    host::bestEffort(host::runCommand("systemctl", {"daemon-reload"}));
    return;
  }
  keepProgramCopy(writes);
  writes.replace(service, fenceServiceUnit(kProgramCopyPath), 0644);
  writes.replace(timer, fenceTimerUnit(), 0644);
  // systemd must load the new unit files before the timer is enabled and started.
  host::bestEffort(host::runCommand("systemctl", {"daemon-reload"}));
  host::bestEffort(host::runCommand("systemctl", {"enable", "--now", unit + ".timer"}));
}

std::optional<StandbyRecord> retiredHub() {
  return parseStandbyRecord(host::readFile(std::string(kRetiredHubPath)).valueOr(""));
}

bool replacedHub() {
  return host::fileExists(std::string(kFencedPath));
}

int fenceHub(const Place& here) {
  auto said = [](const std::string& by) {
    console::print(
        "{} 本服务器已不是集群中心: 备用中心 {} 已被提升为中心，本服务器的 FreeRADIUS 不再启动。\n"
        "要让它成为新中心的备用中心: 在新中心上运行 -addserver 名字 -standby，再在这里运行 -join "
        "它给的文件\n",
        console::errorPrefix, by);
  };
  // Asked before anything else: once noted, the replacement holds even when the new hub is out of
  // reach, which further down would count as a reason to go on.
  if (replacedHub()) {
    said(std::string(host::trimSpace(host::readFile(std::string(kFencedPath)).valueOr(""))));
    return 1;
  }
  if (!here.hub) return 0;
  const auto standby = recordedStandby();
  if (!standby) return 0;
  StoreSetting ask = localPostgresql(0, hubLogins().secret);
  // The local store's setting, pointed at the standby with a role of its own. The timeout of 5
  // seconds keeps a silent standby from holding up FreeRADIUS's start for long.
  ask.conninfo = fmt::format("host='{}' port='5432' dbname='postgres' user='{}' connect_timeout='5'",
                             standby->address, kPgFenceRole);
  auto recovery = runStore(ask, "SELECT pg_is_in_recovery();");
  // Out of reach, or still following: this hub goes on.
  if (recovery.failed() || host::trimSpace(*recovery) != "f") return 0;
  // Noted before the service is touched, so that a run cut short after this still finds the hub
  // replaced next time.
  keep(std::string(kFencedPath), standby->name + "\n", 0600);
  // Not waited for: this may run before FreeRADIUS starts, inside its own start.
  host::bestEffort(host::runCommand("systemctl", {"disable", "freeradius"}));
  // A stop that waited could hang: it would wait for the start job, which is itself waiting for
  // this command.
  host::bestEffort(host::runCommand("systemctl", {"stop", "--no-block", "freeradius"}));
  said(standby->name);
  return 1;
}

std::optional<JoinFile> promotedHub(const JoinFile& j, const StandbyRecord& told) {
  const auto& s = j.standbyHub;
  // Name, address and key must all match the standby that the hub named earlier, so a message
  // cannot bring in a server this member does not know. The endpoint is not compared; the member's
  // own record supplies it below.
  if (!s || s->name != told.name || s->address != told.address ||
      s->publicKey != told.publicKey) {
    return std::nullopt;
  }
  JoinFile next = j;
  next.hubAddress = s->address;
  next.hubPublicKey = s->publicKey;
  next.hubEndpoint = fmt::format("{}:{}", s->endpoint, kLinkPort);
  // The old standby is now the hub, so none is left to fall back on. The same message applied to
  // this new join file gives nullopt.
  next.standbyHub.reset();
  return next;
}

}  // namespace vpn::fleet
