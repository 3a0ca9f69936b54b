#pragma once

// A sandbox laid out as a server with Debian's FreeRADIUS package, as far as the hub reads or
// replaces it (the files copied from this machine), for the runs of -hub and of a fleet.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/files.h"
#include "sandbox/sandbox.h"
#include "vpn/fleet/settings.h"
#include "pg_server.h"

namespace vpn {

inline const std::string kRadius(fleet::kRadiusDir);
// The installation's answers: alice and bob, their passwords and the PSK typed, the rest the
// defaults.
inline const std::string kInput = "\n\nalice\nPw-l2tp-7Qz\nPsk-9xZ-kR2\n\n\nbob\nPw-pptp-3Kd\n";

// The reason FreeRADIUS's files cannot be laid out; nullopt when they are.
inline std::optional<std::string> putFreeRadius(sandbox::Sandbox& sb) {
  for (std::string file : {"mods-config/sql/main/sqlite/queries.conf",
                           "mods-config/sql/main/sqlite/schema.sql",
                           "mods-config/sql/main/postgresql/queries.conf",
                           "mods-config/sql/main/postgresql/schema.sql", "dictionary",
                           "radiusd.conf"}) {
    auto text = host::readFile(kRadius + "/" + file);
    if (text.failed()) return "FreeRADIUS is not installed here: " + text.error();
    sb.putFile(kRadius + "/" + file, *text, 0640);
  }
  sb.putFile(kRadius + "/mods-available/eap", "eap {\n}\n", 0640);
  sb.putFile(kRadius + "/sites-available/default", "server default {\n}\n", 0640);
  sb.putSymlink(kRadius + "/mods-enabled/eap", "../mods-available/eap");
  sb.putSymlink(kRadius + "/sites-enabled/default", "../sites-available/default");
  sb.putSymlink(kRadius + "/sites-enabled/inner-tunnel", "../sites-available/inner-tunnel");
  sb.script("chown", "");
  return std::nullopt;
}

// A hub's sandbox with Debian's FreeRADIUS files and its store: a real PostgreSQL running in
// the sandbox's network namespace on Debian's port, standing for the cluster that Debian's
// package makes (pg_lsclusters lists it; its superuser's peer login is a trusted login over
// loopback), or the SQLite store of a hub that chose it. Declared after its sandbox.
class SandboxStore {
 public:
  // Why it cannot be laid; nullopt when it is.
  std::optional<std::string> lay(sandbox::Sandbox& sb,
                                 fleet::Engine engine = fleet::Engine::Postgresql) {
    sb_ = &sb;
    engine_ = engine;
    if (auto why = putFreeRadius(sb)) return why;
    if (engine == fleet::Engine::Sqlite) {
      sb.putDir(std::string(fleet::kFleetDir), 0700);
      sb.putFile(std::string(fleet::kStoreSettingPath), "engine sqlite\n", 0600);
      return std::nullopt;
    }
    if (auto why = pg_.start(5432, sb.netnsFd())) return "PostgreSQL: " + *why;
    sb.script("pg_lsclusters",
              "echo '15 main 5432 online postgres /var/lib/postgresql/15/main "
              "/var/log/postgresql/postgresql-15-main.log'");
    // The cluster's restarts are recorded; the server the test runs goes on.
    sb.script("pg_ctlcluster", "");
    // runuser -u postgres -- psql ...: the superuser, over loopback.
    sb.script("runuser", "shift 3; exec \"$@\" -h 127.0.0.1 -U postgres");
    return std::nullopt;
  }

  // What a query printed ("|" between values), "" when it failed.
  std::string sql(const std::string& query) {
    if (engine_ == fleet::Engine::Sqlite) {
      auto r = sb_->exec({"sqlite3", "-bail", std::string(fleet::kStorePath), query});
      return r.exitStatus == 0 ? r.out : "";
    }
    return pg_.superuser(query, "radius").value_or("");
  }
  // What the store holds: "name|attribute|value" rows in order.
  std::string rows() { return sql("SELECT username, attribute, value FROM radcheck ORDER BY id;"); }
  // Whether the hub's store was made at all.
  bool made() {
    if (engine_ == fleet::Engine::Sqlite) return sb_->file(std::string(fleet::kStorePath)).has_value();
    return pg_.superuser("SELECT count(*) FROM pg_database WHERE datname = 'radius';") != "0\n";
  }
  testsupport::PgServer& server() { return pg_; }

 private:
  sandbox::Sandbox* sb_ = nullptr;
  fleet::Engine engine_ = fleet::Engine::Postgresql;
  testsupport::PgServer pg_;
};

}  // namespace vpn
