#pragma once

// The fleet's people in the store: one row of FreeRADIUS's radcheck table per login, holding
// the NT hash of the password (NT-Password for L2TP and IKEv2, the store's own attribute for
// PPTP), never the password. The SQL written and read here is the program's only way in; it
// goes to the store's command-line client on standard input. No I/O.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vpn/accounts/accounts.h"
#include "vpn/accounts/layout.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {

// A login as the store keeps it.
struct StoreLogin {
  std::string name;
  Protocol protocol = Protocol::L2tp;
  std::string ntHash;  // 32 hexadecimal digits
};

// The check attribute of a login's hash, and the one a removal's row holds (Reject).
std::string_view loginAttribute(Protocol p);
inline constexpr std::string_view kRemovalAttribute = "Auth-Type";

// A login as the store keeps it: the account's name and protocol, and its secret's NT hash.
StoreLogin storeLogin(const Account& account);

// Whether FreeRADIUS finds `name` in the store as it is written: letters, digits and . _ @ +
// - only (any other character it looks up escaped).
bool storableName(std::string_view name);

// The statements that make each login the store's (one row per name and protocol, replacing
// what it had, a removal included), all or none; and the same in the caller's transaction.
std::string putLoginsSql(const std::vector<StoreLogin>& logins);
std::string putLoginsStatements(const std::vector<StoreLogin>& logins);

// Who the store knows: each login by name and protocol, and the names removed. A removed name
// keeps a row that refuses it (Auth-Type := Reject), so that a later installation does not
// make its batch account again.
struct StorePeople {
  std::set<std::pair<std::string, Protocol>> logins;
  std::set<std::string> removed;

  bool has(std::string_view name, Protocol p) const {
    return logins.contains({std::string(name), p});
  }
  // The name, as stored, of a person with a login whom charon would take `name` for.
  std::optional<std::string> holderOf(std::string_view name) const;
};

// The query for every login and removal the store holds, and its output read back: one
// "name|attribute" row per line as the client prints them.
std::string peopleQuery();
StorePeople readPeople(std::string_view output);

// The statements that remove every login (and limit) of `name` and leave the row that refuses
// it; and the same in the caller's transaction.
std::string removeLoginsSql(std::string_view name);
std::string removeLoginsStatements(std::string_view name);

// The query for one login's hash, and the hash it printed in lower case (nullopt when there
// is none).
std::string hashQuery(std::string_view name, Protocol p);
std::optional<std::string> readHash(std::string_view output);

// The hub's own PostgreSQL, as its superuser makes it (psql's script): the role FreeRADIUS and
// the program log in as, with `password`, and its database, which no other role may open.
std::string localDatabaseSql(std::string_view password);

// The query that prints "t" when the store has no tables yet (its schema is still to be made).
std::string schemaMissingQuery(Engine e);

}  // namespace vpn::fleet
