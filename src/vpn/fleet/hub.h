#pragma once

// What an installation does on the fleet's hub, between deciding the accounts and writing the
// daemons' files: FreeRADIUS set up over the store, the accounts moved into the store, and the
// hub's own daemons pointed at it over loopback.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/config_writes.h"
#include "host/status.h"
#include "vpn/accounts/accounts.h"
#include "vpn/fleet/freeradius_texts.h"
#include "vpn/fleet/login_texts.h"
#include "vpn/fleet/store_setting.h"
#include "vpn/install_answers.h"

namespace vpn::fleet {

// FreeRADIUS's files for `site` over `store` (the accounting queue into `writable` when given,
// else into `store`), laid out, and FreeRADIUS restarted so that it answers before the VPN
// daemons start: the hub's and the standby hub's. Every failure is recorded in `writes`.
void layRadius(const HubSite& site, const StoreSetting& store,
               const std::optional<StoreSetting>& writable, console::ConfigWrites& writes);

// The accounting queue's directory, FreeRADIUS's own (the hub's and the standby's).
void makeAccountingQueue(console::ConfigWrites& writes);

// The hub's daemons' RADIUS server: loopback, with the secret they already have (from pppd's
// servers file), else a new one.
RadiusLogins hubLogins();

// Makes the store ready (prepareStore), lays FreeRADIUS's files over it and restarts FreeRADIUS, so that
// it answers before the VPN daemons start. Every failure is recorded in `writes`.
void setUpRadius(const RadiusLogins& own, const std::optional<StoreSetting>& asked,
                 console::ConfigWrites& writes);

// Moves the accounts into the store and out of `accounts`, which then holds what the files
// keep: an account whose name FreeRADIUS cannot look up stays, and is named. The store keeps
// what it holds for a name and protocol (what people were given, or a removal) except for the
// main accounts, which take the answers' passwords. False, with the reason on the console,
// when the store could not be written: then nothing leaves the files.
// With MainPasswords::Kept (an imported store) the main accounts keep the store's passwords too.
enum class MainPasswords { Typed, Kept };
bool moveIntoStore(Accounts& accounts, const InstallAnswers& a,
                   MainPasswords mains = MainPasswords::Typed);

// The main accounts' names, kept on the hub (kHubMainsPath, 0600) at every installation, and
// read back; nullopt when there is no such record.
void recordMainAccounts(const InstallAnswers& a, console::ConfigWrites& writes);
std::string mainAccountsText(std::string_view l2tpUser, std::string_view pptpUser);
std::optional<std::pair<std::string, std::string>> parseMainAccounts(std::string_view text);
std::optional<std::pair<std::string, std::string>> recordedMainAccounts();

// The store's people with an L2TP/IPsec (and so IKEv2) login, whose folders follow the hub's
// certificates; empty when the store cannot be read.
std::vector<std::string> storeIkev2People();

}  // namespace vpn::fleet
