#include "vpn/fleet/store.h"

#include <fmt/format.h>

#include "host/quoting.h"
#include "host/text.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {
namespace {

std::string_view attributeOf(Protocol p) {
  return p == Protocol::L2tp ? std::string_view("NT-Password") : kPptpHashAttribute;
}

}  // namespace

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
  std::string sql = "BEGIN;\n";
  for (const StoreLogin& l : logins) {
    const std::string name = host::sqlString(l.name);
    const std::string attribute = host::sqlString(attributeOf(l.protocol));
    sql += fmt::format("DELETE FROM radcheck WHERE username = {} AND attribute = {};\n", name,
                       attribute);
    sql += fmt::format(
        "INSERT INTO radcheck (username, attribute, op, value) VALUES ({}, {}, ':=', {});\n", name,
        attribute, host::sqlString("0x" + l.ntHash));
  }
  return sql + "COMMIT;\n";
}

std::string loginsQuery() {
  return fmt::format("SELECT username, attribute FROM radcheck WHERE attribute IN ({}, {});\n",
                     host::sqlString(attributeOf(Protocol::L2tp)),
                     host::sqlString(attributeOf(Protocol::Pptp)));
}

std::set<std::pair<std::string, Protocol>> readLogins(std::string_view output) {
  std::set<std::pair<std::string, Protocol>> out;
  for (std::string_view line : host::lines(output)) {
    const size_t bar = line.rfind('|');
    if (bar == std::string_view::npos) continue;
    const std::string_view attribute = line.substr(bar + 1);
    const std::string name(line.substr(0, bar));
    if (attribute == attributeOf(Protocol::L2tp)) out.emplace(name, Protocol::L2tp);
    if (attribute == attributeOf(Protocol::Pptp)) out.emplace(name, Protocol::Pptp);
  }
  return out;
}

std::string hashQuery(std::string_view name, Protocol p) {
  return fmt::format("SELECT value FROM radcheck WHERE username = {} AND attribute = {};\n",
                     host::sqlString(name), host::sqlString(attributeOf(p)));
}

std::optional<std::string> readHash(std::string_view output) {
  for (std::string_view line : host::lines(output)) {
    std::string_view v = host::trimBlank(line);
    if (v.size() == 34 && (v.substr(0, 2) == "0x" || v.substr(0, 2) == "0X")) {
      return host::asciiLower(v.substr(2));
    }
  }
  return std::nullopt;
}

}  // namespace vpn::fleet
