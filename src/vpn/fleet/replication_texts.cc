/*
 * Builds the PostgreSQL settings, access rules and SQL that let a standby hub follow the store,
 * and the connection string that finds whichever store takes writes. Each function only returns
 * text or a changed copy; the caller writes the files and runs the statements. The roles that the
 * access rules name are made by the SQL here.
 */
#include "vpn/fleet/replication_texts.h"

#include <fmt/format.h>

#include "host/quoting.h"
#include "host/text.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {
namespace {

constexpr std::string_view kHbaBegin = "# vpn-installer: the standby hub (replaced at every run)";
constexpr std::string_view kHbaEnd = "# vpn-installer: end";

}  // namespace

std::string hubPgConf(std::string_view linkAddress) {
  // PostgreSQL reads the first three settings only when it starts, so a reload is not enough to
  // apply them.
  return fmt::format(
      "# vpn-installer: the fleet's store, for its hubs (this file is replaced at every run).\n"
      "# Loopback for this hub, its end of the fleet's link for the standby.\n"
      "listen_addresses = 'localhost,{}'\n"
      "wal_level = replica\n"
      "hot_standby = on\n"
      "# A standby that is gone holds no more WAL than this.\n"
      "max_slot_wal_keep_size = {}\n",
      linkAddress, kPgMaxSlotWalKeep);
}

std::string withStandbyHba(std::string_view hba, const std::vector<std::string>& standbys,
                           const std::vector<std::string>& hubs) {
  std::string out;
  bool inBlock = false;
  for (std::string_view line : host::cutAtLineFeeds(hba)) {
    if (line == kHbaBegin) inBlock = true;
    // The begin marker sets the flag before this test and the end marker clears it after, so both
    // go with the old block. Trimming the blank lines at the end then keeps the file from growing
    // at every run.
    if (!inBlock && !(out.empty() && line.empty())) out += std::string(line) + "\n";
    if (line == kHbaEnd) inBlock = false;
  }
  while (out.ends_with("\n\n")) out.pop_back();
  if (standbys.empty() && hubs.empty()) return out;
  out += std::string(kHbaBegin) + "\n";
  for (const std::string& address : standbys) {
    // In pg_hba.conf the word replication matches streaming connections and no database, so the
    // store needs the separate rule below.
    out += fmt::format("host replication {} {}/32 scram-sha-256\n", kPgReplicaRole, address);
    out += fmt::format("host {} {} {}/32 scram-sha-256\n", kPgDatabase, kPgRole, address);
  }
  for (const std::string& address : hubs) {
    out += fmt::format("host postgres {} {}/32 scram-sha-256\n", kPgFenceRole, address);
  }
  return out + std::string(kHbaEnd) + "\n";
}

namespace {

// A login role made when missing, then given `rights` and `password` (psql's script).
std::string loginRoleSql(std::string_view role, std::string_view rights,
                         std::string_view password) {
  // PostgreSQL has no CREATE ROLE IF NOT EXISTS: the SELECT yields the statement as a row only
  // when the role is missing, and psql's \gexec runs it. ALTER ROLE runs either way, so an
  // existing role gets the new password too.
  return fmt::format(
      "SELECT 'CREATE ROLE {0}' WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = {1})\\gexec\n"
      "ALTER ROLE {0} WITH LOGIN {2} NOSUPERUSER NOCREATEDB NOCREATEROLE PASSWORD {3};\n",
      role, host::sqlString(role), rights, host::sqlString(password));
}

}  // namespace

std::string replicaRoleSql(std::string_view password) {
  return loginRoleSql(kPgReplicaRole, "REPLICATION", password) + dropStandbySlotSql();
}

std::string fenceRoleSql(std::string_view password) {
  return loginRoleSql(kPgFenceRole, "NOREPLICATION", password);
}

std::string dropStandbySlotSql() {
  // Dropping a missing or active slot is an error in PostgreSQL; with this WHERE nothing is
  // selected and nothing fails.
  return fmt::format(
      "SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots "
      "WHERE slot_name = {} AND NOT active;\n",
      host::sqlString(kPgStandbySlot));
}

StoreSetting writableStore(const StoreSetting& store, const std::vector<std::string>& hosts) {
  std::string list, ports;
  for (const std::string& h : hosts) {
    list += (list.empty() ? "" : ",") + h;
    ports += (ports.empty() ? "" : ",") + std::string("5432");
  }
  StoreSetting out = store;
  out.conninfo = fmt::format(
      "host='{}' port='{}' dbname='{}' user='{}' target_session_attrs='read-write' "
      "connect_timeout='3'",
      list, ports, kPgDatabase, kPgRole);
  return out;
}

}  // namespace vpn::fleet
