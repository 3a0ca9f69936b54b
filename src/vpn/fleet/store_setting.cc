/*
 * Builds and checks the setting that says where the store is and how to log in, and turns it into
 * text and back. Connection strings from the command line and from the setting file both go
 * through externalPostgresql, which splits them into pairs, refuses keys not listed, takes the
 * password out and writes the rest in one quoted form. The password then travels in its own field,
 * and radiusConninfo and pgpassText hand it to FreeRADIUS through a password file. mainCluster
 * stands apart and reads the cluster listing.
 */
#include "vpn/fleet/store_setting.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/text.h"

namespace vpn::fleet {
namespace {

using Setting = host::Result<StoreSetting>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// What an operator's connection string may say: where the database is, who logs in, and how the
// server is trusted. Not `service` or `passfile` (other files), not `options` (server settings).
constexpr std::array<std::string_view, 13> kConninfoKeys = {
    "host",    "hostaddr",        "port",       "dbname",      "user",
    "password", "sslmode",        "sslrootcert", "sslcert",    "sslkey",
    "sslcrl",  "connect_timeout", "target_session_attrs"};

// libpq's quoting: single quotes, a backslash before a quote or a backslash.
std::string conninfoValue(std::string_view v) {
  // Plain and empty values are quoted too, so blanks survive and conninfoPairs reads back what
  // went in: it's becomes 'it\'s'.
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Keys are written bare, which works because they come from localPostgresql or from kConninfoKeys.
// The order of the pairs is kept, and sameStore compares the texts, so the same pairs in another
// order count as another store.
std::string conninfoText(const Pairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    out += (out.empty() ? "" : " ") + key + "=" + conninfoValue(value);
  }
  return out;
}

// libpq's "key = value" pairs, values bare or in single quotes; nullopt when it is not that.
std::optional<Pairs> conninfoPairs(std::string_view s) {
  Pairs out;
  size_t i = 0;
  // Just blanks and tabs separate. A line break stays part of the key or value, for
  // externalPostgresql to refuse.
  auto blank = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  for (;;) {
    blank();
    // The one good end is between pairs; a blank string gives an empty list.
    if (i == s.size()) return out;
    const size_t keyStart = i;
    while (i < s.size() && s[i] != '=' && s[i] != ' ' && s[i] != '\t') ++i;
    std::string key(s.substr(keyStart, i - keyStart));
    blank();
    // Refuses a word without "=" and an "=" without a key.
    if (key.empty() || i == s.size() || s[i] != '=') return std::nullopt;
    ++i;
    blank();
    std::string value;
    if (i < s.size() && s[i] == '\'') {
      for (++i;; ++i) {
        if (i == s.size()) return std::nullopt;
        if (s[i] == '\'') break;
        // The backslash is dropped and the next character taken as it is, so an escaped quote does
        // not end the value.
        if (s[i] == '\\' && ++i == s.size()) return std::nullopt;
        value += s[i];
      }
      ++i;
    } else {
      while (i < s.size() && s[i] != ' ' && s[i] != '\t') value += s[i++];
    }
    out.emplace_back(std::move(key), std::move(value));
  }
}

// The setting file and the password file are made of lines, and a line break inside a value would
// start a new one. The unsigned type keeps the bytes of UTF-8 characters from counting as control
// characters.
bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// A missing key and an empty value both give "", and the callers treat them alike.
std::string valueOf(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return "";
}

}  // namespace

// Port 0 means not known yet: storeFromFlag and prepareStore pass it, and localStore builds the
// setting again with the cluster's port.
StoreSetting localPostgresql(int port, std::string password) {
  const Pairs pairs = {{"host", "127.0.0.1"},
                       {"port", std::to_string(port)},
                       {"dbname", std::string(kPgDatabase)},
                       {"user", std::string(kPgRole)}};
  return {Engine::Postgresql, "", conninfoText(pairs), std::move(password), false};
}

// The result passes this check again unchanged, which parseStoreSetting needs, as it sends the
// stored string through here.
Setting externalPostgresql(std::string_view conninfo) {
  auto pairs = conninfoPairs(conninfo);
  if (!pairs || pairs->empty()) return Setting::failure("不是 key=value 形式的 PostgreSQL 连接串");
  StoreSetting s{Engine::Postgresql, "", "", "", true};
  Pairs kept;
  for (auto& [key, value] : *pairs) {
    if (std::find(kConninfoKeys.begin(), kConninfoKeys.end(), key) == kConninfoKeys.end()) {
      return Setting::failure("连接串不能含有 " + key);
    }
    // The message names the key and not the value, which may be the password.
    if (hasControl(value)) return Setting::failure(key + " 含有控制字符");
    if (key == "password") {
      s.password = std::move(value);
    } else {
      kept.emplace_back(std::move(key), std::move(value));
    }
  }
  const std::string host = valueOf(kept, "host");
  const std::string hostaddr = valueOf(kept, "hostaddr");
  // With neither, libpq would pick a default place by itself, and the test for loopback would have
  // nothing to judge.
  if (host.empty() && hostaddr.empty()) return Setting::failure("连接串没有 host");
  // The store holds every person's password hash: off this server it travels under TLS with a
  // checked certificate, or not at all.
  const bool loopback = (host.empty() || host == "localhost" || host == "127.0.0.1" ||
                         host == "::1" || host.starts_with('/')) &&
                        (hostaddr.empty() || hostaddr == "127.0.0.1" || hostaddr == "::1");
  // host and hostaddr are both tested because libpq connects to hostaddr when it is given:
  // host=localhost with a hostaddr elsewhere is not loopback. A missing sslmode is "" here and
  // refused like a weaker one.
  const std::string mode = valueOf(kept, "sslmode");
  if (!loopback && mode != "verify-full" && mode != "verify-ca") {
    return Setting::failure("连接其他主机上的 PostgreSQL 必须用 sslmode=verify-full (或 verify-ca)");
  }
  if (valueOf(kept, "dbname").empty() || valueOf(kept, "user").empty()) {
    return Setting::failure("连接串必须有 dbname 和 user");
  }
  s.conninfo = conninfoText(kept);
  return s;
}

Setting storeFromFlag(std::string_view value, std::string_view password) {
  if (value == "postgresql") return localPostgresql(0, "");
  if (value == "sqlite") return sqliteStore();
  auto checked = externalPostgresql(value);
  if (checked.failed()) return checked;
  StoreSetting s = std::move(checked).value();
  // externalPostgresql has moved a password from the string into this field, so text here came
  // from the flag.
  if (!s.password.empty()) {
    return Setting::failure("密码不要写在命令行上 (其他用户能看到)，请放在环境变量 PGPASSWORD 中");
  }
  // This password did not pass through externalPostgresql, so it gets the same check here.
  if (hasControl(password)) return Setting::failure("PGPASSWORD 含有控制字符");
  s.password = std::string(password);
  return s;
}

std::string storeSettingText(const StoreSetting& s) {
  std::string out = "# vpn-installer: the hub's store of people\n";
  if (s.engine == Engine::Sqlite) return out + "engine sqlite\n";
  out += fmt::format("engine postgresql\nexternal {}\nconninfo {}\n", s.external ? "yes" : "no",
                     s.conninfo);
  // Left out when empty, because parseStoreSetting refuses a password line without a value.
  if (!s.password.empty()) out += "password " + s.password + "\n";
  return out;
}

Setting parseStoreSetting(std::string_view text) {
  StoreSetting s;
  bool engine = false;
  std::string external, conninfo;
  for (std::string_view line : host::lines(text)) {
    if (line.empty() || line.front() == '#') continue;
    const size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    // Cut at the first blank alone: a connection string and a password may hold more of them.
    const std::string_view value = space == std::string_view::npos ? "" : line.substr(space + 1);
    if (key == "engine" && (value == "sqlite" || value == "postgresql")) {
      s.engine = value == "sqlite" ? Engine::Sqlite : Engine::Postgresql;
      engine = true;
    } else if (key == "external" && (value == "yes" || value == "no")) {
      external = value;
    } else if (key == "conninfo") {
      conninfo = value;
    } else if (key == "password" && !value.empty() && !hasControl(value)) {
      s.password = value;
    } else {
      return Setting::failure(fmt::format("读不懂这一行: {}", line.substr(0, 40)));
    }
  }
  if (!engine) return Setting::failure("没有 engine");
  // Other lines are ignored for SQLite, and the file is the default one, as storeSettingText
  // writes no path.
  if (s.engine == Engine::Sqlite) return sqliteStore();
  if (external.empty()) return Setting::failure("没有 external");
  // Checked as an operator's: a file changed by hand names nothing more than one typed.
  auto checked = externalPostgresql(conninfo);
  if (checked.failed()) return checked;
  // externalPostgresql marks its result external and may find no password, so just the string is
  // taken from it; the other two fields come from their own lines.
  s.conninfo = checked->conninfo;
  s.external = external == "yes";
  return s;
}

// passfile is not among kConninfoKeys, so this text is for the driver and would be refused as a
// setting.
std::string radiusConninfo(const StoreSetting& s) {
  return s.password.empty() ? s.conninfo
                            : s.conninfo + " passfile=" + conninfoValue(kRadiusPgpassPath);
}

std::string pgpassText(const StoreSetting& s) {
  std::string password;
  for (char c : s.password) {
    // A colon separates the fields of this file, so one in the password is escaped, and so is the
    // backslash: a:b becomes a\:b.
    if (c == ':' || c == '\\') password += '\\';
    password += c;
  }
  return "*:*:*:*:" + password + "\n";
}

std::string storePlace(const StoreSetting& s) {
  if (s.engine == Engine::Sqlite) return s.file;
  // A string that cannot be split leaves the names empty in the message instead of failing.
  auto pairs = conninfoPairs(s.conninfo).value_or(Pairs{});
  const std::string host = valueOf(pairs, "host");
  return fmt::format("PostgreSQL {}/{}", host.empty() ? valueOf(pairs, "hostaddr") : host,
                     valueOf(pairs, "dbname"));
}

std::optional<PgCluster> mainCluster(std::string_view listing) {
  for (std::string_view line : host::lines(listing)) {
    const auto w = host::words(line);
    if (w.size() < 4 || w[1] != "main") continue;
    int port = 0;
    for (char c : w[2]) {
      // Tested before each multiplication, so port stays at or below 65535 * 10 + 9 = 655359 and
      // cannot overflow an int.
      if (c < '0' || c > '9' || port > 65535) return std::nullopt;
      port = port * 10 + (c - '0');
    }
    // The version and the directory go into paths and commands.
    if (port == 0 || port > 65535 || !host::isDecimalIn(w[0], 9, 999)) return std::nullopt;
    const std::string version(w[0]);
    std::string dir = fmt::format("/var/lib/postgresql/{}/main", version);
    // The listed directory is taken when it is an absolute path without ".."; otherwise Debian's
    // default stands.
    if (w.size() >= 6 && w[5].starts_with('/') && w[5].find("..") == std::string_view::npos) {
      dir = std::string(w[5]);
    }
    // A status that goes on after "online" counts as online too.
    return PgCluster{version, port, w[3].starts_with("online"), dir};
  }
  return std::nullopt;
}

}  // namespace vpn::fleet
