/*
 * Builds the texts that make FreeRADIUS the fleet's login and accounting server, and mends the
 * files it ships with. The site takes logins and accounting from the daemons, checks people
 * against the sql module, and puts accounting records in a queue on disk that a second virtual
 * server feeds into the store. The texts depend on each other through shared names and values: the
 * queue's path, the module instances, the store's own attributes and kRadiusThreads. The functions
 * only return text, or a failure when a shipped file lacks a line they need to change.
 */
#include "vpn/fleet/freeradius_texts.h"

#include <optional>

#include <fmt/format.h>

#include "host/quoting.h"
#include "host/text.h"
#include "vpn/fleet/accounting.h"
#include "vpn/fleet/limits.h"

namespace vpn::fleet {
namespace {

// A list of clients; the one for charon's ports requires Message-Authenticator.
std::string clientList(std::string_view list, const std::vector<RadiusClient>& clients,
                       bool requireAuthenticator) {
  // The list's name is what a listen section refers to in its `clients` line, so radiusSite must
  // use the same name in both places.
  std::string out = fmt::format("clients {} {{\n", list);
  for (const RadiusClient& c : clients) {
    out += fmt::format(
        "\tclient {} {{\n"
        "\t\tipaddr = {}\n"
        "\t\tsecret = {}\n"
        "\t\trequire_message_authenticator = {}\n"
        "\t}}\n",
        c.name, c.address, host::radiusString(c.secret), requireAuthenticator ? "yes" : "no");
  }
  return out + "}\n";
}

// One socket for one kind of packet: FreeRADIUS needs separate listen sections for auth and acct,
// even on the same address.
std::string listenSection(std::string_view type, std::string_view address, int port,
                          std::string_view clients) {
  return fmt::format(
      "\tlisten {{\n"
      "\t\ttype = {}\n"
      "\t\tipaddr = {}\n"
      "\t\tport = {}\n"
      "\t\tclients = {}\n"
      "\t}}\n",
      type, address, port, clients);
}

}  // namespace

std::string radiusSite(const HubSite& site, Engine e) {
  std::string out =
      "# The fleet's one site: every server's daemons ask here, the hub's own over loopback.\n";
  out += clientList("vpn_installer_ppp", site.clients, false);
  // The same clients and secrets again under a second name: the Message-Authenticator rule belongs
  // to a client entry, so asking it only of the EAP ports takes a list of its own.
  out += clientList("vpn_installer_eap", site.clients, true);
  out += "server vpn-installer {\n";
  // Four sockets for an address: logins and accounting for pppd, and the same pair for charon.
  // With loopback and one link address that makes eight.
  for (const std::string& address : site.listen) {
    out += listenSection("auth", address, kPppAuthPort, "vpn_installer_ppp");
    out += listenSection("acct", address, kPppAcctPort, "vpn_installer_ppp");
    out += listenSection("auth", address, kEapAuthPort, "vpn_installer_eap");
    out += listenSection("acct", address, kEapAcctPort, "vpn_installer_eap");
  }
  // The order inside authorize matters. sql runs first, because the limits policy and the PPTP
  // check need what it loads from the store. For a pptp request the separate hash then replaces
  // NT-Password before mschap and authenticate use it; an l2tp request keeps the one it has. eap
  // comes late since `ok = return` leaves the section at once, and a check placed after it would
  // be skipped for such requests. Literal braces are doubled for fmt, but those in the inserted
  // policy are not, as fmt does not read its arguments as a format.
  out += fmt::format(
      "\tauthorize {{\n"
      "\t\t# Only our own daemons ask, each saying which it is (a comparison with an\n"
      "\t\t# attribute that is not there fails, and its block is skipped).\n"
      "\t\tif (!&NAS-Identifier || !(&NAS-Identifier == \"{0}\" || &NAS-Identifier == \"{1}\" || "
      "&NAS-Identifier == \"{2}\")) {{\n"
      "\t\t\treject\n"
      "\t\t}}\n"
      "\t\t# A store that fails decides nothing: no answer, so that the daemon asks again (or\n"
      "\t\t# asks another server) rather than take a refusal for a wrong password.\n"
      "\t\tsql {{\n"
      "\t\t\tfail = 1\n"
      "\t\t}}\n"
      "\t\tif (fail) {{\n"
      "\t\t\tdo_not_respond\n"
      "\t\t}}\n"
      "{7}"
      "\t\t# One device per person on L2TP and on PPTP, on every server of the fleet at once.\n"
      "\t\t# Not for IKEv2: a client that authenticates again before it drops its SA would be\n"
      "\t\t# refused as a second device; charon keeps one SA per identity on each server.\n"
      "\t\tif (&NAS-Identifier != \"{2}\") {{\n"
      "\t\t\tupdate control {{\n"
      "\t\t\t\t&Simultaneous-Use := 1\n"
      "\t\t\t}}\n"
      "\t\t}}\n"
      "\t\t# PPTP has a password of its own; without one the person has no PPTP login.\n"
      "\t\tif (&NAS-Identifier == \"{1}\") {{\n"
      "\t\t\tif (!&control:{3}) {{\n"
      "\t\t\t\treject\n"
      "\t\t\t}}\n"
      "\t\t\tupdate control {{\n"
      "\t\t\t\t&NT-Password := &control:{3}\n"
      "\t\t\t}}\n"
      "\t\t}}\n"
      "\t\teap {{\n"
      "\t\t\tok = return\n"
      "\t\t}}\n"
      "\t\tmschap\n"
      "\t}}\n"
      "\tauthenticate {{\n"
      "\t\tAuth-Type MS-CHAP {{\n"
      "\t\t\tmschap\n"
      "\t\t}}\n"
      "\t\teap\n"
      "\t}}\n"
      "\tpreacct {{\n"
      "\t\t# The server is the address that asked (its end of the link, or loopback), and the\n"
      "\t\t# daemon goes where the port would: the columns that -users reads.\n"
      "\t\tupdate request {{\n"
      "\t\t\t&NAS-IP-Address := \"%{{Packet-Src-IP-Address}}\"\n"
      "\t\t\t&NAS-Port-Id := &NAS-Identifier\n"
      "\t\t}}\n"
      "\t\t# The time it happened, not the time it reaches the store.\n"
      "\t\tif (!&Event-Timestamp) {{\n"
      "\t\t\tupdate request {{\n"
      "\t\t\t\t&Event-Timestamp := \"%l\"\n"
      "\t\t\t}}\n"
      "\t\t}}\n"
      "\t\tacct_unique\n"
      "\t}}\n"
      "\t# Each record is kept on disk before it is acknowledged, and goes into the store from\n"
      "\t# there (the server below): a store that cannot take it now loses nothing, and the\n"
      "\t# daemon is not kept waiting.\n"
      "\taccounting {{\n"
      "\t\tvpn_installer_queue\n"
      "\t}}\n"
      "\tsession {{\n"
      "\t\tsql\n"
      "\t}}\n"
      "\tpost-auth {{\n"
      "\t\t# Both daemons report live sessions only when told how often.\n"
      "\t\tupdate reply {{\n"
      "\t\t\t&Acct-Interim-Interval := {4}\n"
      "\t\t}}\n"
      "\t\tPost-Auth-Type REJECT {{\n"
      "\t\t\tattr_filter.access_reject\n"
      "\t\t}}\n"
      "\t}}\n"
      "}}\n"
      "# The queue into the store, one record after another: a record the store does not take\n"
      "# (it is down, or read-only) stays at the head and is tried again.\n"
      "server vpn-installer-accounting {{\n"
      "\tlisten {{\n"
      "\t\ttype = detail\n"
      "\t\tfilename = {5}\n"
      "\t\tload_factor = 100\n"
      "\t\tpoll_interval = 1\n"
      "\t\tretry_interval = 5\n"
      "\t}}\n"
      "\tpreacct {{\n"
      "\t\tacct_unique\n"
      "\t}}\n"
      "\taccounting {{\n"
      "\t\t{6}\n"
      "\t}}\n"
      "}}\n",
      kL2tpNas, kPptpNas, kIkev2Nas, kPptpHashAttribute, kInterimSeconds,
      host::radiusString(site.queue), site.writeModule ? "sql_write" : "sql",
      radiusLimitsPolicy(e));
  return out;
}

// No fmt here, so braces are single and ${max_requests} reaches FreeRADIUS as it stands, which
// replaces it with the value from its main configuration.
std::string radiusEapModule() {
  return "# EAP-MSCHAPv2 only: what charon relays for IKEv2 logins.\n"
         "eap {\n"
         "\tdefault_eap_type = mschapv2\n"
         "\ttimer_expire = 60\n"
         "\tignore_unknown_eap_types = no\n"
         "\tmax_sessions = ${max_requests}\n"
         "\tmschapv2 {\n"
         "\t}\n"
         "}\n";
}

// `queue` must be the same path as HubSite's queue, where the detail listener reads. With two
// different paths logins would still work, but the records would pile up on disk and never reach
// the store.
std::string radiusQueueModule(std::string_view queue) {
  return fmt::format(
      "# Every accounting record, on disk before it is acknowledged (read into the store by the\n"
      "# site's vpn-installer-accounting server). Locked: that server reads while this writes.\n"
      "detail vpn_installer_queue {{\n"
      "\tfilename = {}\n"
      "\tescape_filenames = no\n"
      "\tpermissions = 0600\n"
      "\theader = \"%t\"\n"
      "\tlocking = yes\n"
      "}}\n",
      host::radiusString(queue));
}

// `instance` names the module: "sql" opens a plain `sql {`, while "sql_write" opens `sql sql_write
// {`, the name the site's accounting server calls when writeModule is set. The two engines differ
// in the dialect, the driver and the connection part; tables and pool settings are common to both.
std::string radiusSqlModule(const StoreSetting& store, std::string_view queriesPath,
                            std::string_view instance) {
  const StoreDriver& driver = store.driver();
  // SQLite: the file, waiting for the program's writes as they wait for FreeRADIUS's.
  // PostgreSQL: libpq's connection string, the password in it (this file is FreeRADIUS's own).
  const std::string where =
      store.engine == Engine::Sqlite
          ? fmt::format(
                "\tsqlite {{\n"
                "\t\tfilename = {}\n"
                "\t\tbusy_timeout = 5000\n"
                "\t}}\n"
                "\tradius_db = \"radius\"\n",
                host::radiusString(store.file))
          : fmt::format(
                "\tpostgresql {{\n"
                "\t\tsend_application_name = yes\n"
                "\t}}\n"
                "\tradius_db = {}\n",
                host::radiusString(radiusConninfo(store)));
  // The pool's max equals the max_servers that mendedRadiusdConf sets, so a thread need not wait
  // for another's connection. Groups and profiles are switched off, which leaves the check and
  // reply tables to decide a login. Clients are not read from the store either: they come from the
  // lists in the site.
  return fmt::format(
      "{5} {{\n"
      "\tdialect = \"{0}\"\n"
      "\tdriver = \"{1}\"\n"
      "{2}"
      "\tacct_table1 = \"radacct\"\n"
      "\tacct_table2 = \"radacct\"\n"
      "\tpostauth_table = \"radpostauth\"\n"
      "\tauthcheck_table = \"radcheck\"\n"
      "\tgroupcheck_table = \"radgroupcheck\"\n"
      "\tauthreply_table = \"radreply\"\n"
      "\tgroupreply_table = \"radgroupreply\"\n"
      "\tusergroup_table = \"radusergroup\"\n"
      "\tread_groups = no\n"
      "\tread_profiles = no\n"
      "\tdelete_stale_sessions = yes\n"
      "\tread_clients = no\n"
      "\tclient_table = \"nas\"\n"
      "\tgroup_attribute = \"SQL-Group\"\n"
      "\t# The names people have here; FreeRADIUS writes any other character of a name escaped.\n"
      "\tsafe_characters = "
      "\"@abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_+\"\n"
      "\t# A connection for every thread (kRadiusThreads).\n"
      "\tpool {{\n"
      "\t\tstart = 5\n"
      "\t\tmin = 5\n"
      "\t\tmax = {4}\n"
      "\t\tspare = 10\n"
      "\t\tuses = 0\n"
      "\t\tlifetime = 0\n"
      "\t\tidle_timeout = 60\n"
      "\t\t# A store that was lost is tried again within the second, not after 30.\n"
      "\t\tretry_delay = 1\n"
      "\t}}\n"
      "\t$INCLUDE {3}\n"
      "}}\n",
      driver.dialect, driver.driver, where, queriesPath, kRadiusThreads,
      instance == "sql" ? std::string("sql") : "sql " + std::string(instance));
}

// Replaces two statements in FreeRADIUS's shipped queries file with the fleet's own and keeps the
// rest byte for byte. A key that is not found is a failure rather than an addition, so an
// unfamiliar file is not half changed: the caller gets either the whole mended text or the name of
// the missing key.
host::Result<std::string> mendedQueries(std::string_view shipped, Engine e) {
  std::string out(shipped);
  const std::pair<std::string_view, std::string> ours[] = {
      {"simul_count_query", simultaneousCountQuery(e)},
      {"simul_verify_query", simultaneousVerifyQuery(e)}};
  for (const auto& [key, query] : ours) {
    const std::string opening = std::string(key) + " = \"";
    // At the start of a line: not in a comment.
    size_t start = out.find(opening);
    // A match at offset 0 counts as the start of a line; elsewhere the character before it must be
    // a line feed. A commented `#simul_count_query = "` is therefore passed over and the search
    // goes on one character later.
    while (start != std::string::npos && start > 0 && out[start - 1] != '\n') {
      start = out.find(opening, start + 1);
    }
    if (start == std::string::npos) return host::Result<std::string>::failure("没有 " + std::string(key));
    // The statement runs to the first line that does not end in a backslash.
    size_t end = start;
    // `end` stops on the line feed that closes the statement, or at the end of the text. For a
    // statement of three lines whose first two end in a backslash, the loop steps past two line
    // feeds and stops at the third, which stays in the file.
    for (;;) {
      end = out.find('\n', end);
      if (end == std::string::npos) end = out.size();
      if (end == out.size() || out[end - 1] != '\\') break;
      ++end;
    }
    // The query goes between double quotes unescaped, so it must hold no double quote itself; its
    // SQL strings use single ones.
    out.replace(start, end - start, opening + query + "\"");
  }
  return out;
}

namespace {

// `text` with the value of its first "KEY = VALUE" line (outside comments) at or after `from`
// set to `value`; nullopt when there is none.
std::optional<std::string> withSetting(std::string_view text, size_t from, std::string_view key,
                                       std::string_view value) {
  // `start` follows the offset of the current line in `text`, counted from the whole text and not
  // from `from`.
  size_t start = from;
  for (std::string_view line : host::cutAtLineFeeds(text.substr(from))) {
    const auto w = host::words(line);
    // The equals sign must stand apart as a word: `auth = no` matches, `auth=no` does not. A
    // commented line fails too, as its first word begins with #.
    if (w.size() >= 3 && w[0] == key && w[1] == "=") {
      // The whole line is replaced, including anything after the old value; its line feed is kept,
      // because the rest of the text is taken from there.
      return std::string(text.substr(0, start)) + "\t" + std::string(key) + " = " +
             std::string(value) + std::string(text.substr(start + line.size()));
    }
    // The one added is the line feed that cutAtLineFeeds took away; without it the offsets would
    // slip by one with each line.
    start += line.size() + 1;
  }
  return std::nullopt;
}

// Where the first line that opens section `name` (and `second`, its instance) starts; npos
// when there is none.
size_t sectionStart(std::string_view text, std::string_view name, std::string_view second = "") {
  size_t at = 0;
  for (std::string_view line : host::cutAtLineFeeds(text)) {
    const auto w = host::words(line);
    // Without `second` the brace must follow the name, so `log {` opens the section and a setting
    // such as `log = x` does not. With it, `thread pool {` matches on its first two words.
    if (!w.empty() && w[0] == name &&
        (second.empty() ? w.size() >= 2 && w[1] == "{" : w.size() >= 2 && w[1] == second)) {
      return at;
    }
    at += line.size() + 1;
  }
  return std::string::npos;
}

}  // namespace

// Makes three changes in turn, each on the text the last one returned. Any missing line ends it
// with a failure that names the setting, and no partly changed text is returned.
host::Result<std::string> mendedRadiusdConf(std::string_view shipped) {
  using R = host::Result<std::string>;
  auto unproxied = withSetting(shipped, 0, "proxy_requests", "no");
  if (!unproxied) return R::failure("radiusd.conf 中没有 proxy_requests");
  // The offset has to be found in the changed text: turning `yes` into `no` moves what follows,
  // and an offset from `shipped` would no longer fall on the start of a line.
  const size_t pool = sectionStart(*unproxied, "thread", "pool");
  auto bounded = pool == std::string::npos
                     ? std::nullopt
                     : withSetting(*unproxied, pool, "max_servers", std::to_string(kRadiusThreads));
  if (!bounded) return R::failure("radiusd.conf 中没有 thread pool 的 max_servers");
  // Each login's outcome in radius.log, a refusal with its reason (never a password).
  const size_t log = sectionStart(*bounded, "log");
  // The search begins at the log section, so an `auth` line earlier in the file is not taken for
  // this one.
  auto logged = log == std::string::npos ? std::nullopt : withSetting(*bounded, log, "auth", "yes");
  if (!logged) return R::failure("radiusd.conf 中没有 log 的 auth");
  return std::move(*logged);
}

// Wants and not Requires: systemd starts PostgreSQL along with FreeRADIUS and waits for it, but
// still starts FreeRADIUS if PostgreSQL fails.
std::string radiusAfterStoreDropIn() {
  return "# FreeRADIUS opens the store as it starts: the hub's PostgreSQL is up first.\n"
         "[Unit]\n"
         "Wants=postgresql.service\n"
         "After=postgresql.service\n";
}

// Adds the store's own attributes to FreeRADIUS's dictionary. The site names the PPTP hash
// attribute in its policy, and FreeRADIUS must know an attribute before it can read a policy that
// uses it. Those already defined are skipped, so a second run on the result changes nothing.
std::string withStoreAttribute(std::string_view dictionary) {
  struct Ours {
    std::string_view name;
    int number;
    std::string_view type;
    std::string_view why;
  };
  // The allowance is 64 bits wide because a 32-bit integer ends at 4294967295 octets, just short
  // of 4 GiB.
  constexpr Ours ours[] = {
      {kPptpHashAttribute, kPptpHashAttributeNumber, "octets",
       "The PPTP password's NT hash, kept apart by vpn-installer's store."},
      {kAllowanceAttribute, kAllowanceAttributeNumber, "integer64",
       "A person's monthly allowance of traffic in octets, kept by vpn-installer's store."},
  };
  std::string out(dictionary);
  for (const Ours& a : ours) {
    bool defined = false;
    for (std::string_view l : host::lines(out)) {
      const auto w = host::words(l);
      // Only the name is compared: an existing definition stays, whatever its number or type.
      defined = defined || (w.size() >= 2 && w[0] == "ATTRIBUTE" && w[1] == a.name);
    }
    if (defined) continue;
    // Without this, a dictionary whose last line has no line feed would get the new comment glued
    // to that line.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += fmt::format("# {}\nATTRIBUTE\t{}\t{}\t{}\n", a.why, a.name, a.number, a.type);
  }
  return out;
}

}  // namespace vpn::fleet
