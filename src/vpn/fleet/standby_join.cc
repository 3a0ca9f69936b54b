#include "vpn/fleet/standby_join.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "host/files.h"
#include "host/probes.h"
#include "host/process.h"
#include "host/text.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/limits.h"
#include "vpn/fleet/link_texts.h"
#include "vpn/fleet/logins.h"
#include "vpn/fleet/member.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/promotion.h"
#include "vpn/fleet/replication_texts.h"
#include "vpn/fleet/revocation.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store_setting.h"

namespace vpn::fleet {
namespace {

using Setting = host::Result<StoreSetting>;

// The whole store comes over the link once; a fleet's store is small, but a slow link is not
// cut off.
constexpr std::chrono::minutes kBaseBackupLimit{30};
// The link's first handshake may still be on its way when the copy starts.
constexpr int kBaseBackupTries = 3;
constexpr std::chrono::seconds kBaseBackupPause{5};

std::string keptBeside(const PgCluster& c) {
  return c.dataDir + ".before-standby";
}

// The hub's cluster copied into this server's, which then follows it: pg_basebackup with -R
// leaves the connection and the slot for the replica in the copy itself.
host::Status copyHubCluster(const PgCluster& cluster, const std::string& hubAddress,
                            const StandbyPart& part) {
  host::ProcessSpec spec{
      "runuser",
      {"-u", "postgres", "--", "pg_basebackup", "-h", hubAddress, "-p", "5432",
       "-U", std::string(kPgReplicaRole), "-D", cluster.dataDir, "-R", "-X", "stream", "-c",
       "fast", "-C", "-S", std::string(kPgStandbySlot), "-w"},
      host::Output::Capture,
      // Never on the command line, where every user of the server sees it.
      {"PGPASSWORD=" + part.replicaPassword, "PGCONNECT_TIMEOUT=10"},
      kBaseBackupLimit};
  host::ProcessResult r;
  for (int attempt = 1; attempt <= kBaseBackupTries; ++attempt) {
    r = host::runProcess(spec);
    if (r.succeeded()) return host::Status::success();
    host::bestEffort(host::removeTree(cluster.dataDir));
    if (attempt < kBaseBackupTries) std::this_thread::sleep_for(kBaseBackupPause);
  }
  return host::Status::failure(host::capturedOutput(spec, r).error());
}

// This server's PostgreSQL made a hot standby of the hub's, once: a cluster that is one
// already goes on following (and is started when it is down). Debian's cluster from the
// package is kept beside, never deleted.
host::Result<PgCluster> followHubCluster(const JoinFile& j, console::ConfigWrites& writes) {
  const StandbyPart& part = *j.standby;
  using R = host::Result<PgCluster>;
  auto listing = host::runCommandOutput("pg_lsclusters", {"-h"});
  if (listing.failed()) return R::failure("pg_lsclusters: " + listing.error());
  auto cluster = mainCluster(*listing);
  if (!cluster) return R::failure("没有 PostgreSQL 集群 main (pg_lsclusters)");
  if (cluster->version != part.pgMajor) {
    return R::failure(fmt::format("本服务器的 PostgreSQL 是 {}，中心的是 {}", cluster->version,
                                  part.pgMajor));
  }
  // Before it starts: ready to be the hub (it listens on its end of the link as the hub's
  // does), and the hub may ask it whether it was promoted.
  const std::string etc = fmt::format("/etc/postgresql/{}/main", cluster->version);
  host::bestEffort(host::makeDirs(etc + "/conf.d", 0755));
  writes.replace(etc + "/conf.d/vpn-installer.conf", hubPgConf(j.address), 0644);
  auto hba = host::readFile(etc + "/pg_hba.conf");
  if (hba.failed()) return R::failure(hba.error());
  const std::string hbaText = withStandbyHba(*hba, {}, {j.hubAddress});
  const bool hbaChanged = hbaText != *hba;
  writes.replace(etc + "/pg_hba.conf", hbaText, 0640);
  host::bestEffort(host::runCommand("systemctl", {"enable", "postgresql"}));
  const std::string version = cluster->version;
  if (!host::fileExists(cluster->dataDir + "/standby.signal")) {
    console::print("{} 正在从集群中心复制账号库 (pg_basebackup)…\n", console::infoPrefix);
    host::bestEffort(host::runCommand("pg_ctlcluster", {version, "main", "stop"}));
    const std::string beside = keptBeside(*cluster);
    auto aside = host::fileExists(beside) ? host::removeTree(cluster->dataDir)
                                          : host::renameFile(cluster->dataDir, beside);
    if (aside.failed()) return R::failure(aside.error());
    if (auto copied = copyHubCluster(*cluster, j.hubAddress, part); copied.failed()) {
      // The server's own cluster comes back as it was.
      host::bestEffort(host::renameFile(beside, cluster->dataDir));
      host::bestEffort(host::runCommand("pg_ctlcluster", {version, "main", "start"}));
      return R::failure("无法复制集群中心的账号库: " + copied.error());
    }
    cluster->online = false;
  }
  if (!cluster->online) {
    if (auto started = host::runCommand("pg_ctlcluster", {version, "main", "start"});
        started.failed()) {
      return R::failure("PostgreSQL 没有启动 (journalctl -u postgresql@" + version +
                        "-main): " + started.error());
    }
  } else if (hbaChanged) {
    host::bestEffort(host::runCommand("pg_ctlcluster", {version, "main", "reload"}));
  }
  return *cluster;
}

// The store this server's FreeRADIUS reads: its own copy, as the hub's role logs in to it.
Setting followHubStore(const JoinFile& j, console::ConfigWrites& writes) {
  const StandbyPart& part = *j.standby;
  auto cluster = followHubCluster(j, writes);
  if (cluster.failed()) return Setting::failure(cluster.error());
  const StoreSetting store = localPostgresql(cluster->port, part.storePassword);
  writes.replace(std::string(kStoreSettingPath), storeSettingText(store), 0600,
                 host::ExistingMode::Forced);
  return store;
}

void keepTakeOverKeys(const StandbyPart& part, console::ConfigWrites& writes) {
  host::bestEffort(host::makeDirs(std::string(kStandbyKeysDir), 0700));
  writes.replace(std::string(kStandbySshKeyPath), part.sshPrivateKeyPem, 0600,
                 host::ExistingMode::Forced);
  if (!part.caKeyPem.empty()) {
    writes.replace(std::string(kStandbyCaKeyPath), part.caKeyPem, 0600, host::ExistingMode::Forced);
    writes.replace(std::string(kStandbyCaCertPath), part.caCertPem, 0644);
  }
}

// What this server kept as the hub its standby replaced: it is the new hub's standby now.
void forgetHub() {
  for (std::string_view path : {kFencedPath, kStandbyPath, kMembersPath, kRetiredHubPath,
                                kPromotedSelfPath, kHubMainsPath}) {
    host::bestEffort(host::removeFile(std::string(path)));
  }
  for (std::string_view unit : {kRenewalUnit, kFenceUnit, kLimitsUnit}) {
    host::bestEffort(host::runCommand("systemctl", {"disable", "--now", std::string(unit) + ".timer"}));
  }
}

}  // namespace

void setUpStandby(const JoinFile& j, bool ikev2, console::ConfigWrites& writes) {
  const StandbyPart& part = *j.standby;
  if (replacedHub()) forgetHub();
  host::bestEffort(host::makeDirs(std::string(kFleetDir), 0700));
  writes.replace(std::string(kJoinedPath), joinFileText(j), 0600, host::ExistingMode::Forced);
  keepTakeOverKeys(part, writes);
  const std::vector<Member> members = parseMembers(part.membersText).valueOr({});
  // The copy of the store comes over the link: it is up first.
  setUpStandbyLink(j, members, writes);
  knowTheHub(j, writes);
  auto store = followHubStore(j, writes);
  if (store.failed()) {
    writes.recordFailure(std::string(kStoreSettingPath), store.error());
    return;
  }
  // Its own daemons ask it at its end of the link, so that their sessions are stored under
  // this server's address, never loopback's (the hub's own).
  HubSite site{.listen = {"127.0.0.1", j.address},
               .clients = {{"self", j.address, j.secret},
                           {"hub", j.hubAddress, part.hubSecret}}};
  for (const Member& m : members) {
    if (m.name != j.name) site.clients.push_back({"member-" + m.name, m.address, m.secret});
  }
  makeAccountingQueue(writes);
  // Its copy takes no writes: the accounting goes to whichever hub does.
  layRadius(site, *store, writableStore(*store, {j.hubAddress, "127.0.0.1"}), writes);
  writeLoginFiles({j.hubAddress, j.secret, {j.address}}, ikev2,
                  DisconnectListener{"0.0.0.0", j.secret}, writes);
}

}  // namespace vpn::fleet
