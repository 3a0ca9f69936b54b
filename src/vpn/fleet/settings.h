#pragma once

// Where a fleet's pieces live and the ports they speak on. A hub runs FreeRADIUS with one SQL
// store of people; every server of the fleet, the hub included, has its daemons ask it.

#include <string_view>

namespace vpn::fleet {

// pppd's radius plugin sends no Message-Authenticator, charon always does: each has ports of
// its own, so that FreeRADIUS can require it of charon.
inline constexpr int kPppAuthPort = 1812;
inline constexpr int kPppAcctPort = 1813;
inline constexpr int kEapAuthPort = 1814;
inline constexpr int kEapAcctPort = 1815;
// Where charon takes the hub's Disconnect-Requests (RFC 5176's port).
inline constexpr int kDisconnectPort = 3799;

// What each daemon calls itself in its requests (NAS-Identifier): the store keeps a PPTP
// password apart from the L2TP/IKEv2 one and picks by it.
inline constexpr std::string_view kL2tpNas = "l2tp";
inline constexpr std::string_view kPptpNas = "pptp";
inline constexpr std::string_view kIkev2Nas = "ikev2";

// The store's own attribute for the PPTP password's NT hash (internal: never sent).
inline constexpr std::string_view kPptpHashAttribute = "Vpn-Installer-Pptp-NT-Password";
inline constexpr int kPptpHashAttributeNumber = 3101;

// The SQL engine of the store. FreeRADIUS speaks to it through `driver`, with the queries of
// `dialect`; the program itself writes people through `client`, which reads SQL on standard
// input. PostgreSQL is the hub's own (or the operator's); SQLite is what hubs had before, and
// stays a choice for a hub of one.
enum class Engine { Sqlite, Postgresql };
struct StoreDriver {
  Engine engine;
  std::string_view driver;
  std::string_view dialect;
  std::string_view client;
};
inline constexpr StoreDriver kSqlite{Engine::Sqlite, "rlm_sql_sqlite", "sqlite", "sqlite3"};
inline constexpr StoreDriver kPostgresql{Engine::Postgresql, "rlm_sql_postgresql", "postgresql",
                                         "psql"};
inline constexpr const StoreDriver& driverOf(Engine e) {
  return e == Engine::Sqlite ? kSqlite : kPostgresql;
}

inline constexpr std::string_view kRadiusDir = "/etc/freeradius/3.0";
inline constexpr std::string_view kStoreDir = "/var/lib/freeradius";
// The SQLite store, and what is left of it once its rows are in PostgreSQL.
inline constexpr std::string_view kStorePath = "/var/lib/freeradius/vpn-installer.sqlite";
inline constexpr std::string_view kMovedStorePath =
    "/var/lib/freeradius/vpn-installer.sqlite.moved-to-postgresql";
// The accounting records FreeRADIUS has taken and the store has not yet: written to this file
// (FreeRADIUS's detail format) as each arrives, and read into the store from it.
inline constexpr std::string_view kAccountingQueueDir = "/var/lib/freeradius/vpn-installer-accounting";
inline constexpr std::string_view kAccountingQueue =
    "/var/lib/freeradius/vpn-installer-accounting/detail";
// The hub's own PostgreSQL: its database and the role FreeRADIUS and the program log in as.
inline constexpr std::string_view kPgDatabase = "radius";
inline constexpr std::string_view kPgRole = "radius";
// FreeRADIUS's password for it, in libpq's password file: FreeRADIUS logs the connection
// string it opens, and this keeps the password out of its log.
inline constexpr std::string_view kRadiusPgpassPath = "/etc/freeradius/3.0/vpn-installer.pgpass";
// pppd's own radiusclient files: Debian's ppp ships the plugin but none of these.
inline constexpr std::string_view kPppRadiusDir = "/etc/ppp/radius";

// The fleet's link: a WireGuard network between the hub (.1) and every member. RADIUS travels
// only inside it: pppd's plugin can neither send nor check Message-Authenticator, so on an open
// network anyone on the path could forge an Access-Accept. WireGuard rather than strongSwan:
// the link is one interface with one address per server that both daemons simply bind and
// route to, keyed by a pair per server with no certificate, and it cannot be caught by the
// IPsec policies of the VPN's own connections.
inline constexpr std::string_view kLinkInterface = "wg-fleet";
inline constexpr std::string_view kLinkNet = "10.77.0";  // a /24
inline constexpr int kLinkHubHost = 1;
inline constexpr int kLinkPort = 51820;
inline constexpr std::string_view kLinkConfPath = "/etc/wireguard/wg-fleet.conf";
// The hub's name on a member (its /etc/hosts): pppd's radius plugin names the server it gets
// no answer from by what its address looks up to, so that a failed login's log line names the
// hub rather than "unknown".
inline constexpr std::string_view kHubHostName = "vpn-fleet-hub";
// A standby hub's, the same way ("vpn-fleet-standby-1").
inline constexpr std::string_view kStandbyHostName = "vpn-fleet-standby";
// wg-quick's unit for the link: it brings the interface up at boot.
inline constexpr std::string_view kLinkUnit = "wg-quick@wg-fleet";

// What the program keeps of the fleet: on the hub its members (with their RADIUS secrets), on
// a member the file it joined with. Both 0600 in a 0700 directory.
inline constexpr std::string_view kFleetDir = "/etc/vpn-installer";
inline constexpr std::string_view kMembersPath = "/etc/vpn-installer/fleet-members";
inline constexpr std::string_view kJoinedPath = "/etc/vpn-installer/fleet-join";
// On the hub, the main accounts' names ("l2tp NAME", "pptp NAME"): the store does not say which
// of its people they are, and an export must.
inline constexpr std::string_view kHubMainsPath = "/etc/vpn-installer/hub-main-accounts";
// On the hub, its standby hub, when it has one.
inline constexpr std::string_view kStandbyPath = "/etc/vpn-installer/fleet-standby";
// On a hub that its standby replaced: the standby's name. FreeRADIUS stays stopped.
inline constexpr std::string_view kFencedPath = "/etc/vpn-installer/fleet-replaced";
// On a hub that was the standby, the old hub's link key and address: its fence asks over it.
inline constexpr std::string_view kRetiredHubPath = "/etc/vpn-installer/fleet-retired-hub";
// ... and itself as the members knew it as their standby, to tell them again.
inline constexpr std::string_view kPromotedSelfPath = "/etc/vpn-installer/fleet-promoted";
// On the standby hub, what it takes over with: the fleet CA's key and the hub's SSH key (0600).
inline constexpr std::string_view kStandbyKeysDir = "/etc/vpn-installer/standby";
inline constexpr std::string_view kStandbySshKeyPath = "/etc/vpn-installer/standby/fleet-ssh-key";
inline constexpr std::string_view kStandbyCaKeyPath = "/etc/vpn-installer/standby/vpn-ca.key";
inline constexpr std::string_view kStandbyCaCertPath = "/etc/vpn-installer/standby/vpn-ca.crt";
// On the hub, which store it uses and how to log in to it (0600: it holds the password).
inline constexpr std::string_view kStoreSettingPath = "/etc/vpn-installer/hub-store";

// How the hub ends a removed person's sessions on a member: pppd takes no RADIUS disconnect
// request, so the hub runs one forced command over SSH on the member's end of the link, where
// the member's own program ends them. The hub's key (made once, 0600) is accepted on a member
// for that command alone, and only from the hub's link address.
inline constexpr std::string_view kHubSshKeyPath = "/etc/vpn-installer/fleet-ssh-key";
inline constexpr std::string_view kHubSshPublicKeyPath = "/etc/vpn-installer/fleet-ssh-key.pub";
inline constexpr std::string_view kHubSshKeyComment = "vpn-installer-fleet-hub";
// The program's own copy, for that command on a member and for the hub's daily renewal of the
// members' certificates: the copy the operator ran may go.
inline constexpr std::string_view kProgramCopyDir = "/var/lib/vpn-installer";
inline constexpr std::string_view kProgramCopyPath = "/var/lib/vpn-installer/vpn-installer";

}  // namespace vpn::fleet
