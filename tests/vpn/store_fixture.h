#pragma once

// The store on each engine, for tests that run the program's SQL on the real SQLite and
// PostgreSQL.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/files.h"
#include "host/temp_dir.h"
#include "pg_server.h"
#include "skip.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store.h"
#include "vpn/fleet/store_client.h"
#include "vpn/fleet/store_setting.h"

namespace vpn::fleet {

// The store on each engine: a SQLite file, or a throw-away PostgreSQL with the hub's role and
// database made by the hub's own statements; FreeRADIUS's schema on both, and every statement
// given by the program's own client.
class EngineStore : public testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    const Engine e = GetParam();
    const std::string dialect(driverOf(e).dialect);
    auto schema =
        host::readFile(std::string(kRadiusDir) + "/mods-config/sql/main/" + dialect + "/schema.sql");
    if (schema.failed()) VPN_SKIP("FreeRADIUS's " + dialect + " schema is not here: " + schema.error());
    if (e == Engine::Sqlite) {
      store_ = sqliteStore(dir_.path("store.sqlite"));
    } else {
      if (auto why = pg_.start(testsupport::PgServer::freePort())) VPN_SKIP(*why);
      ASSERT_TRUE(pg_.superuser(localDatabaseSql("Pw'7-store")).has_value()) << pg_.lastError();
      store_ = localPostgresql(pg_.port(), "Pw'7-store");
    }
    ASSERT_TRUE(run(*schema).has_value());
  }
  // The client's output for `sql`, nullopt when it failed.
  std::optional<std::string> run(const std::string& sql) {
    auto out = runStore(store_, sql);
    if (out.failed()) {
      ADD_FAILURE() << out.error();
      return std::nullopt;
    }
    return std::move(out).value();
  }
  bool sqlite() const { return GetParam() == Engine::Sqlite; }
  host::TempDir dir_;
  testsupport::PgServer pg_;
  StoreSetting store_;
};

}  // namespace vpn::fleet
