#include "vpn/fleet/store.h"

#include <fmt/format.h>

#include "host/nt_hash.h"
#include "host/quoting.h"
#include "host/text.h"
#include "vpn/accounts/names.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {
std::string_view loginAttribute(Protocol p) {
  return p == Protocol::L2tp ? std::string_view("NT-Password") : kPptpHashAttribute;
}

StoreLogin storeLogin(const Account& account) {
  return {account.name, account.protocol, host::ntHash(account.secret)};
}

bool storableName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '@' || c == '+' || c == '-';
    if (!safe) return false;
  }
  return true;
}

std::string putLoginsSql(const std::vector<StoreLogin>& logins) {
  return "BEGIN;\n" + putLoginsStatements(logins) + "COMMIT;\n";
}

std::string putLoginsStatements(const std::vector<StoreLogin>& logins) {
  std::string sql;
  for (const StoreLogin& l : logins) {
    const std::string name = host::sqlString(l.name);
    const std::string attribute = host::sqlString(loginAttribute(l.protocol));
    sql += fmt::format("DELETE FROM radcheck WHERE username = {} AND attribute IN ({}, {});\n",
                       name, attribute, host::sqlString(kRemovalAttribute));
    sql += fmt::format(
        "INSERT INTO radcheck (username, attribute, op, value) VALUES ({}, {}, ':=', {});\n", name,
        attribute, host::sqlString("0x" + l.ntHash));
  }
  return sql;
}

std::string removeLoginsSql(std::string_view name) {
  return "BEGIN;\n" + removeLoginsStatements(name) + "COMMIT;\n";
}

std::string removeLoginsStatements(std::string_view name) {
  const std::string quoted = host::sqlString(name);
  return fmt::format(
      "DELETE FROM radcheck WHERE username = {0};\n"
      "INSERT INTO radcheck (username, attribute, op, value) VALUES ({0}, {1}, ':=', 'Reject');\n",
      quoted, host::sqlString(kRemovalAttribute));
}

// Gives back the name as stored, not as asked, since sameIdentity decides the match.
std::optional<std::string> StorePeople::holderOf(std::string_view name) const {
  for (const auto& [held, protocol] : logins) {
    if (sameIdentity(held, name)) return held;
  }
  return std::nullopt;
}

std::string peopleQuery() {
  return fmt::format("SELECT username, attribute FROM radcheck WHERE attribute IN ({}, {}, {});\n",
                     host::sqlString(loginAttribute(Protocol::L2tp)),
                     host::sqlString(loginAttribute(Protocol::Pptp)), host::sqlString(kRemovalAttribute));
}

StorePeople readPeople(std::string_view output) {
  StorePeople out;
  for (std::string_view line : host::lines(output)) {
    const size_t bar = line.rfind('|');
    if (bar == std::string_view::npos) continue;
    const std::string_view attribute = line.substr(bar + 1);
    std::string name(line.substr(0, bar));
    if (attribute == loginAttribute(Protocol::L2tp)) out.logins.emplace(name, Protocol::L2tp);
    if (attribute == loginAttribute(Protocol::Pptp)) out.logins.emplace(name, Protocol::Pptp);
    if (attribute == kRemovalAttribute) out.removed.insert(std::move(name));
  }
  return out;
}

std::string hashQuery(std::string_view name, Protocol p) {
  return fmt::format("SELECT value FROM radcheck WHERE username = {} AND attribute = {};\n",
                     host::sqlString(name), host::sqlString(loginAttribute(p)));
}

std::optional<std::string> readHash(std::string_view output) {
  for (std::string_view line : host::lines(output)) {
    std::string_view v = host::trimBlank(line);
    // 34 is the 0x that putLoginsSql adds plus the 32 hex digits of a 16-byte NT hash.
    if (v.size() == 34 && (v.substr(0, 2) == "0x" || v.substr(0, 2) == "0X")) {
      return host::asciiLower(v.substr(2));
    }
  }
  return std::nullopt;
}

std::string localDatabaseSql(std::string_view password) {
  const std::string role(kPgRole), database(kPgDatabase);
  return fmt::format(
      "SELECT 'CREATE ROLE {0}' WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = {2})\\gexec\n"
      "ALTER ROLE {0} WITH LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION PASSWORD {3};\n"
      "SELECT 'CREATE DATABASE {1} OWNER {0} ENCODING ''UTF8'' TEMPLATE template0' "
      "WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = {4})\\gexec\n"
      "REVOKE ALL ON DATABASE {1} FROM PUBLIC;\n",
      role, database, host::sqlString(role), host::sqlString(password), host::sqlString(database));
}

std::string schemaMissingQuery(Engine e) {
  return e == Engine::Sqlite
             ? "SELECT CASE WHEN count(*) = 0 THEN 't' ELSE 'f' END FROM sqlite_master "
               "WHERE type = 'table' AND name = 'radcheck';\n"
             : "SELECT to_regclass('public.radcheck') IS NULL;\n";
}

}  // namespace vpn::fleet
