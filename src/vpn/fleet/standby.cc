#include "vpn/fleet/standby.h"

#include <tuple>

#include <fmt/format.h>

#include "host/command.h"
#include "host/files.h"
#include "host/probes.h"
#include "host/text.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/promotion.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/replication_texts.h"
#include "vpn/fleet/revocation.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store_client.h"
#include "vpn/fleet/store_setup.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/random_string.h"

namespace vpn::fleet {
namespace {

constexpr size_t kPasswordLength = 32;

std::string clusterFile(const PgCluster& c, std::string_view name) {
  return fmt::format("/etc/postgresql/{}/main/{}", c.version, name);
}

}  // namespace

std::optional<StandbyRecord> recordedStandby() {
  return parseStandbyRecord(host::readFile(std::string(kStandbyPath)).valueOr(""));
}

std::optional<std::string> debianPostgresMajor(std::string_view versionId) {
  if (versionId == "12") return "15";
  if (versionId == "13") return "17";
  return std::nullopt;
}

std::optional<std::string> standbyReleaseProblem(std::string_view hubMajor,
                                                 std::string_view versionId) {
  const auto mine = debianPostgresMajor(versionId);
  if (mine && *mine == hubMajor) return std::nullopt;
  std::string hubRelease;
  for (std::string_view r : {"12", "13"}) {
    if (debianPostgresMajor(r) == std::string(hubMajor)) hubRelease = fmt::format(" (Debian {})", r);
  }
  return fmt::format(
      "备用中心必须与中心运行同一个 Debian 版本: 中心的 PostgreSQL 是 {}{}，本服务器是 Debian {}{}。"
      "账号库的流复制只在相同的 PostgreSQL 主版本之间进行; 请在与中心相同版本的服务器上运行 -join",
      hubMajor, hubRelease, versionId.empty() ? "?" : std::string(versionId),
      mine ? " (PostgreSQL " + *mine + ")" : "");
}

namespace {

// pg_hba.conf's block for `standbys` and the cluster's conf.d file in place.
host::Status openCluster(const PgCluster& cluster, const std::vector<std::string>& standbys) {
  const std::string conf = clusterFile(cluster, "conf.d/vpn-installer.conf");
  const std::string hba = clusterFile(cluster, "pg_hba.conf");
  auto hbaText = host::readFile(hba);
  if (hbaText.failed()) return host::Status::failure(hbaText.error());
  host::bestEffort(host::makeDirs(clusterFile(cluster, "conf.d"), 0755));
  // A hub that was the standby goes on answering the fence of the hub it replaced.
  std::vector<std::string> hubs;
  if (const auto old = retiredHub()) hubs.push_back(old->address);
  // PostgreSQL reads both as its own user: a new conf.d file is everyone's to read (it holds
  // no secret), pg_hba.conf keeps Debian's owner and mode.
  for (const auto& [path, text, mode] :
       {std::tuple{conf, hubPgConf(hubLinkAddress()), 0644},
        std::tuple{hba, withStandbyHba(*hbaText, standbys, hubs), 0640}}) {
    if (auto written = host::replaceFile(path, text, mode); written.failed()) return written;
  }
  return host::Status::success();
}

}  // namespace

host::Status closeStoreToStandby() {
  const StoreSetting store = hubStore();
  if (store.engine != Engine::Postgresql || store.external) return host::Status::success();
  auto cluster = runningCluster();
  if (cluster.failed()) return host::Status::failure(cluster.error());
  if (auto opened = openCluster(*cluster, {}); opened.failed()) return opened;
  if (auto reloaded = host::runCommand("pg_ctlcluster", {cluster->version, "main", "reload"});
      reloaded.failed()) {
    return reloaded;
  }
  return runAsPostgres(*cluster, dropStandbySlotSql());
}

host::Result<StandbyPart> openStoreToStandby(const std::string& address) {
  using R = host::Result<StandbyPart>;
  const StoreSetting store = hubStore();
  if (store.engine != Engine::Postgresql || store.external) {
    return R::failure("备用中心跟随中心自己的 PostgreSQL: 本中心的账号库是 " + storePlace(store));
  }
  auto cluster = runningCluster();
  if (cluster.failed()) return R::failure(cluster.error());
  StandbyPart part;
  part.pgMajor = cluster->version;
  part.replicaPassword = randString(kPasswordLength);
  part.storePassword = store.password;
  part.hubSecret = hubLogins().secret;
  part.caKeyPem = host::readFile(std::string(kIkev2CaKeyPath)).valueOr("");
  part.caCertPem = host::readFile(std::string(kIkev2CharonCaPath)).valueOr("");
  if (part.caKeyPem.empty() || part.caCertPem.empty()) part.caKeyPem = part.caCertPem = "";
  hubSshPublicKey();  // made on first use
  auto ssh = host::readFile(std::string(kHubSshKeyPath));
  if (ssh.failed()) return R::failure(ssh.error());
  part.sshPrivateKeyPem = *ssh;
  part.membersText = membersText(readMembers());
  // The fence role goes to the standby with the store: the hub asks it there.
  if (auto role = runAsPostgres(*cluster, replicaRoleSql(part.replicaPassword) +
                                              fenceRoleSql(part.hubSecret));
      role.failed()) {
    return R::failure(role.error());
  }
  if (auto opened = openCluster(*cluster, {address}); opened.failed()) {
    return R::failure(opened.error());
  }
  // listen_addresses takes a restart.
  if (auto restarted = host::runCommand("pg_ctlcluster", {cluster->version, "main", "restart"});
      restarted.failed()) {
    return R::failure("PostgreSQL 没有重新启动: " + restarted.error());
  }
  return part;
}

}  // namespace vpn::fleet
