#pragma once

// Which store the hub keeps its people in, and how the program and FreeRADIUS log in to it: the
// hub's own PostgreSQL (made here), an operator's PostgreSQL (a libpq connection string), or
// the SQLite file hubs had before. Kept in kStoreSettingPath. No I/O.

#include <optional>
#include <string>
#include <string_view>

#include "host/status.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {

struct StoreSetting {
  Engine engine = Engine::Postgresql;
  // SQLite only: the file (kStorePath but in tests).
  std::string file;
  // PostgreSQL only: libpq's "key=value" connection string without the password, and the
  // password apart (never on a command line).
  std::string conninfo;
  std::string password;
  // The operator's own PostgreSQL: the program neither makes nor configures it.
  bool external = false;

  const StoreDriver& driver() const { return driverOf(engine); }
};

// The hub's own PostgreSQL on loopback at `port`, with this password.
StoreSetting localPostgresql(int port, std::string password);
inline StoreSetting sqliteStore(std::string_view file = kStorePath) {
  return {Engine::Sqlite, std::string(file), "", "", false};
}

std::string storeSettingText(const StoreSetting& s);
host::Result<StoreSetting> parseStoreSetting(std::string_view text);

// An operator's connection string checked: "key=value" pairs (values in single quotes where
// they hold blanks) of libpq's keywords that say where the database is and how to trust it,
// nothing that runs a program or reads another file than a certificate. The password, when
// given, is taken out into `password`.
host::Result<StoreSetting> externalPostgresql(std::string_view conninfo);

// What -store names: "postgresql" (the hub's own), "sqlite", or an operator's connection string
// (externalPostgresql) with `password` (from PGPASSWORD): never one with a password in it,
// which any user of the server could read in the process list.
host::Result<StoreSetting> storeFromFlag(std::string_view value, std::string_view password);

// The connection string FreeRADIUS's driver takes (radius_db): the password in kRadiusPgpassPath.
std::string radiusConninfo(const StoreSetting& s);
// That file's text (libpq's password file: any server of the connection string, this password).
std::string pgpassText(const StoreSetting& s);

// Where the store is, for the operator's messages: the SQLite file, or the database's host.
std::string storePlace(const StoreSetting& s);

// Debian's PostgreSQL clusters as `pg_lsclusters -h` lists them ("15 main 5432 online postgres
// DIR LOG"): the hub's own store is the cluster named main.
struct PgCluster {
  std::string version;
  int port = 0;
  bool online = false;
  std::string dataDir;  // Debian's /var/lib/postgresql/VERSION/main unless it was moved
};
std::optional<PgCluster> mainCluster(std::string_view listing);

}  // namespace vpn::fleet
