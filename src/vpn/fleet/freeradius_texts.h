#pragma once

// The hub's FreeRADIUS files, laid into Debian's /etc/freeradius/3.0: one site of our own in
// place of Debian's two (which listen on every address and know a built-in client secret), an
// EAP module that speaks EAP-MSCHAPv2 only, and the SQL module over the store. No I/O.

#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store_setting.h"

namespace vpn::fleet {

// A server allowed to ask: the hub itself over loopback, or a member over the fleet's link.
struct RadiusClient {
  std::string name;
  std::string address;
  std::string secret;
};

struct HubSite {
  std::vector<std::string> listen;  // the addresses FreeRADIUS listens on
  std::vector<RadiusClient> clients;
  std::string queue = std::string(kAccountingQueue);  // the accounting records not yet stored
  // The queue goes into the store's own SQL module ("sql"), or with a standby hub into
  // "sql_write", which finds the store that takes writes.
  bool writeModule = false;
};

// FreeRADIUS's threads, and the store's connections: one for each. FreeRADIUS 3.2 fails a
// request whose thread finds no free connection at once ("No connections available and at max
// connection limit"), so a pool smaller than the threads refuses valid logins whenever they
// come together, as every member's devices do after its reboot.
inline constexpr int kRadiusThreads = 32;

// sites-enabled/vpn-installer, over a store of engine `e`.
std::string radiusSite(const HubSite& site, Engine e);
// mods-enabled/eap.
std::string radiusEapModule();
// mods-enabled/vpn_installer_queue: the detail file every accounting record goes to first.
std::string radiusQueueModule(std::string_view queue);
// mods-enabled/sql: the store, read with the queries at `queriesPath`, as the module instance
// `instance` ("sql", FreeRADIUS's own name, or "sql_write").
std::string radiusSqlModule(const StoreSetting& store, std::string_view queriesPath,
                            std::string_view instance = "sql");
// The dialect's queries as the package ships them, with Simultaneous-Use's two queries ours
// (simultaneousCountQuery, simultaneousVerifyQuery): the shipped check of a user's open
// sessions looks them up under an empty group attribute, so the limit is never enforced, and
// both count every daemon's sessions and sessions of servers long gone. A text without the
// queries at all is a failure.
host::Result<std::string> mendedQueries(std::string_view shipped, Engine e);
// radiusd.conf as the package ships it, with at most kRadiusThreads threads, no proxying
// (nothing here proxies, and a proxy opens a socket on every address) and each login's outcome
// logged. A text without one of these settings is a failure.
host::Result<std::string> mendedRadiusdConf(std::string_view shipped);
// systemd's drop-in that starts FreeRADIUS after the hub's own PostgreSQL: its SQL module
// opens its first connections as it starts, and fails to start without them. Debian's
// clusters start before postgresql.service.
std::string radiusAfterStoreDropIn();
inline constexpr std::string_view kRadiusStoreDropInPath =
    "/etc/systemd/system/freeradius.service.d/vpn-installer-store.conf";

// The local dictionary with each of the store's own attributes defined once.
std::string withStoreAttribute(std::string_view dictionary);

}  // namespace vpn::fleet
