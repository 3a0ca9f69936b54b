#include "vpn/fleet/store_setup.h"

#include <fmt/format.h>

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "host/files.h"
#include "host/probes.h"
#include "host/process.h"
#include "host/text.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store.h"
#include "vpn/fleet/store_client.h"
#include "vpn/fleet/store_contents.h"
#include "vpn/random_string.h"

namespace vpn::fleet {
namespace {

using Setting = host::Result<StoreSetting>;
constexpr size_t kPasswordLength = 32;

std::string schemaPath(const StoreSetting& store) {
  return fmt::format("{}/mods-config/sql/main/{}/schema.sql", kRadiusDir, store.driver().dialect);
}

// FreeRADIUS's schema from this server's disk, when the store has no tables yet.
host::Status ensureSchema(const StoreSetting& store) {
  auto missing = runStore(store, schemaMissingQuery(store.engine));
  if (missing.failed()) return host::Status::failure(missing.error());
  if (host::trimSpace(*missing) != "t") return host::Status::success();
  auto schema = host::readFile(schemaPath(store));
  if (schema.failed()) return host::Status::failure(schema.error());
  auto made = runStore(store, *schema);
  return made.failed() ? host::Status::failure(made.error()) : host::Status::success();
}

}  // namespace

host::Status runAsPostgres(const PgCluster& cluster, const std::string& sql) {
  host::ProcessSpec spec{"runuser",
                         {"-u", "postgres", "--", "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1",
                          "-p", std::to_string(cluster.port), "-d", "postgres"},
                         host::Output::Capture,
                         {"PGOPTIONS=-c client_min_messages=warning"},
                         host::kQueryLimit};
  // Standard input is opened here, as root: the file stays ours.
  auto ran = host::runWithInput(std::move(spec), sql);
  return ran.failed() ? host::Status::failure(ran.error()) : host::Status::success();
}

host::Result<PgCluster> runningCluster() {
  using R = host::Result<PgCluster>;
  auto listing = host::runCommandOutput("pg_lsclusters", {"-h"});
  if (listing.failed()) return R::failure("pg_lsclusters: " + listing.error());
  auto cluster = mainCluster(*listing);
  if (!cluster) return R::failure("没有 PostgreSQL 集群 main (pg_lsclusters)");
  host::bestEffort(host::runCommand("systemctl", {"enable", "postgresql"}));
  if (!cluster->online) {
    if (auto started = host::runCommand("pg_ctlcluster", {cluster->version, "main", "start"});
        started.failed()) {
      return R::failure("PostgreSQL 没有启动 (journalctl -u postgresql@" + cluster->version +
                        "-main): " + started.error());
    }
  }
  return *cluster;
}

namespace {

// The hub's own PostgreSQL with its role (the setting's password, else a new one) and database.
Setting localStore(const StoreSetting& wanted) {
  auto cluster = runningCluster();
  if (cluster.failed()) return Setting::failure(cluster.error());
  StoreSetting store = localPostgresql(
      cluster->port, wanted.password.empty() ? randString(kPasswordLength) : wanted.password);
  if (auto made = runAsPostgres(*cluster, localDatabaseSql(store.password)); made.failed()) {
    return Setting::failure(made.error());
  }
  return store;
}

bool sameStore(const StoreSetting& a, const StoreSetting& b) {
  return a.engine == b.engine && a.file == b.file && a.conninfo == b.conninfo;
}

// The store the hub used until now: its setting, else the SQLite file of a hub made before
// there were settings; nullopt for a new hub.
std::optional<StoreSetting> storeInUse() {
  if (host::fileExists(std::string(kStoreSettingPath))) return hubStore();
  if (host::fileExists(std::string(kStorePath))) return sqliteStore();
  return std::nullopt;
}

// The hub's people and accounting move from the store it used into the one it uses from now
// on, checked as an import checks them and read back before the old store is put aside (a
// SQLite file) or left as it is (a database). Never over rows: a store that has some already
// is someone's, and the move stops.
host::Status moveStore(const StoreSetting& from, const StoreSetting& to) {
  auto fail = [&](const std::string& why) {
    return host::Status::failure(fmt::format("无法把账号库从 {} 移到 {}: {}", storePlace(from),
                                             storePlace(to), why));
  };
  auto there = readStoreContents(to);
  if (there.failed()) return fail(there.error());
  // FreeRADIUS writes no record into the old store while its rows move.
  host::bestEffort(host::runCommand("systemctl", {"stop", "freeradius"}));
  auto rows = readStoreContents(from);
  if (rows.failed()) return fail(rows.error());
  if (rows->people.empty() && rows->accounting.empty()) return host::Status::success();
  if (!there->people.empty() || !there->accounting.empty()) {
    return fail(fmt::format("那里已有 {} 行账号和 {} 行记账，不会覆盖", there->people.size(),
                            there->accounting.size()));
  }
  if (auto checked = checkedStoreTexts(*rows); checked.failed()) return fail(checked.error());
  if (auto written = writeStoreContents(to, *rows); written.failed()) return fail(written.error());
  auto back = readStoreContents(to);
  if (back.failed()) return fail(back.error());
  if (back->people != rows->people || back->accounting != rows->accounting) {
    return fail("写入后读出的内容不同");
  }
  std::string left = "原来的账号库没有改变，不再使用";
  if (from.engine == Engine::Sqlite) {
    if (auto kept = host::renameFile(from.file, std::string(kMovedStorePath)); kept.failed()) {
      return fail(kept.error());
    }
    left = "原来的文件留在 " + std::string(kMovedStorePath) + " (不再使用，确认无误后可以删除)";
  }
  console::print("{} 已把账号库从 {} 移到 {}: {} 行账号，{} 行记账; {}\n", console::infoPrefix,
                 storePlace(from), storePlace(to), rows->people.size(), rows->accounting.size(),
                 left);
  return host::Status::success();
}

}  // namespace

host::Status newSqliteStore() {
  if (auto made = host::makeDirs(std::string(kStoreDir), 0700); made.failed()) return made;
  if (auto gone = host::removeFile(std::string(kStorePath)); gone.failed()) return gone;
  return ensureSchema(sqliteStore());
}

Setting prepareStore(const std::optional<StoreSetting>& asked) {
  const std::optional<StoreSetting> old = storeInUse();
  const bool recorded = host::fileExists(std::string(kStoreSettingPath));
  // A hub without a setting is new, or was made when its store was SQLite: both go to their
  // own PostgreSQL.
  StoreSetting store = asked ? *asked : recorded ? *old : localPostgresql(0, "");
  if (store.engine == Engine::Sqlite) {
    if (!host::fileExists(store.file)) {
      if (auto made = newSqliteStore(); made.failed()) return Setting::failure(made.error());
    }
    host::bestEffort(host::setMode(store.file, 0600));
  } else if (!store.external) {
    // The role keeps its password from run to run.
    if (old && old->engine == Engine::Postgresql && !old->external) store.password = old->password;
    auto local = localStore(store);
    if (local.failed()) return local;
    store = std::move(local).value();
  }
  if (auto schema = ensureSchema(store); schema.failed()) return Setting::failure(schema.error());
  if (old && !sameStore(*old, store)) {
    if (auto moved = moveStore(*old, store); moved.failed()) return Setting::failure(moved.error());
  }
  host::bestEffort(host::makeDirs(std::string(kFleetDir), 0700));
  if (auto kept = host::replaceFile(std::string(kStoreSettingPath), storeSettingText(store), 0600,
                                    host::ExistingMode::Forced);
      kept.failed()) {
    return Setting::failure(kept.error());
  }
  return store;
}

}  // namespace vpn::fleet
