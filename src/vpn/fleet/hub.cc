/*
 * Sets up FreeRADIUS over the account store on the hub and moves the accounts kept in files into
 * that store. setUpRadius prepares the store, describes the hub and its recorded members as a
 * HubSite, brings the link up and hands over to layRadius, which mends the shipped files, writes
 * them and restarts the unit. That path collects its failures in the caller's ConfigWrites, while
 * moveIntoStore reports on the console and returns false. The loopback secret ties the two ends
 * together: hubLogins finds or makes it, and setUpRadius must get that same value for the hub's
 * client entry.
 */
#include "vpn/fleet/hub.h"

#include <fmt/format.h>

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "host/files.h"
#include "host/nt_hash.h"
#include "host/probes.h"
#include "host/process.h"
#include "host/temp_file.h"
#include "host/text.h"
#include "vpn/fleet/hub_files.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/link_texts.h"
#include "vpn/fleet/logins.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/standby.h"
#include "vpn/fleet/store.h"
#include "vpn/fleet/store_client.h"
#include "vpn/fleet/store_setup.h"
#include "vpn/random_string.h"

namespace vpn::fleet {
namespace {

using console::noticePrefix;

constexpr size_t kSecretLength = 32;
constexpr const char* kRadiusUnit = "freeradius";
constexpr const char* kRadiusDropInDir = "/etc/systemd/system/freeradius.service.d";

std::string radiusPath(std::string_view name) {
  return fmt::format("{}/{}", kRadiusDir, name);
}

// Files that FreeRADIUS reads as its own user are Debian's way: owned by freerad.
void giveToFreeRadius(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"freerad:freerad"};
  args.insert(args.end(), paths.begin(), paths.end());
  // A failed chown is only a warning: the files are already in place and the installation goes on.
  if (auto owned = host::runCommandOutput("chown", args); owned.failed()) {
    console::print("{} 警告: 无法把 FreeRADIUS 的文件交给 freerad: {}\n", noticePrefix,
                   owned.error());
  }
}

// The store made ready, before FreeRADIUS's files name it; nullopt, recorded, when it is not.
std::optional<StoreSetting> readyStore(const std::optional<StoreSetting>& asked,
                                       console::ConfigWrites& writes) {
  auto store = prepareStore(asked);
  if (store.failed()) {
    writes.recordFailure(std::string(kStoreSettingPath), "账号库没有准备好: " + store.error());
    // A move that stopped FreeRADIUS and failed leaves the hub as it was: serving.
    host::bestEffort(host::runCommand("systemctl", {"start", kRadiusUnit}));
    // The empty result makes setUpRadius stop before the link or any FreeRADIUS file is touched.
    return std::nullopt;
  }
  makeAccountingQueue(writes);
  // An SQLite store is a file that FreeRADIUS opens itself, so it needs the file as well as the
  // directory, which makeAccountingQueue has just handed over; chown does not recurse here.
  // PostgreSQL is reached over a connection and has no such file.
  if (store->engine == Engine::Sqlite) giveToFreeRadius({std::string(kStorePath)});
  return std::move(store).value();
}

}  // namespace

void makeAccountingQueue(console::ConfigWrites& writes) {
  // FreeRADIUS's alone; without it every accounting record fails, and the daemons that sent
  // them take this server for a dead one.
  if (auto made = host::makeDirs(std::string(kAccountingQueueDir), 0700); made.failed()) {
    writes.recordFailure(std::string(kAccountingQueue), made.error());
  }
  // Mode 0700 admits the owner alone, so without this hand-over FreeRADIUS could not enter the
  // queue's directory.
  giveToFreeRadius({std::string(kStoreDir), std::string(kAccountingQueueDir)});
}

RadiusLogins hubLogins() {
  RadiusLogins logins{"127.0.0.1", ""};
  // A servers file that cannot be read counts as an empty one, which leads to a new secret below.
  const std::string servers = host::readFile(loginServersPath()).valueOr("");
  for (std::string_view line : host::lines(servers)) {
    const auto w = host::words(line);
    if (w.size() == 2 && w[0] == logins.address) logins.secret = std::string(w[1]);
  }
  // Nothing is saved here: the daemons' files and the FreeRADIUS client entry must both be made
  // from this one returned value, since a second call could draw a different secret.
  if (logins.secret.empty()) logins.secret = randString(kSecretLength);
  // The standby answers them, over the link, when the hub's FreeRADIUS does not.
  if (auto standby = recordedStandby()) logins.others = {standby->address};
  return logins;
}

void layRadius(const HubSite& site, const StoreSetting& store,
               const std::optional<StoreSetting>& writable, console::ConfigWrites& writes) {
  const std::string queriesPath = shippedQueriesPath(kRadiusDir, store.driver());
  auto queries = host::readFile(queriesPath);
  auto dictionary = host::readFile(radiusPath("dictionary"), host::Missing::Empty);
  auto radiusd = host::readFile(radiusPath("radiusd.conf"));
  // All three texts are read before anything changes, so a failed read leaves FreeRADIUS's
  // directory as it was. Only the dictionary may be missing; it then counts as empty.
  for (const auto* read : {&queries, &dictionary, &radiusd}) {
    if (read->failed()) {
      writes.recordFailure(queriesPath, read->error());
      return;
    }
  }
  auto files = hubRadiusFiles(kRadiusDir, site, *queries, *dictionary, *radiusd, store, writable);
  // Mending can fail as well, and this still comes before the first link is removed.
  if (files.failed()) {
    writes.recordFailure(queriesPath, files.error());
    return;
  }
  // Debian's links go first: writing over one would change the file it points to.
  for (std::string_view link : kRadiusLinksReplaced) {
    const std::string path = radiusPath(link);
    // Only links go. A regular file at one of these paths, such as the mods-enabled/eap of an
    // earlier run, stays until it is replaced below. The two sites are not written again, so they
    // disappear.
    if (host::isSymlink(path)) host::bestEffort(host::removeFile(path));
  }
  std::vector<std::string> written;
  for (const FileText& f : *files) {
    if (writes.replace(f.path, f.text, f.mode)) written.push_back(f.path);
  }
  giveToFreeRadius(written);
  // FreeRADIUS binds this server's end of the link, and opens the store as it starts.
  host::bestEffort(host::makeDirs(kRadiusDropInDir, 0755));
  writes.replace(std::string(kRadiusDropInDir) + "/vpn-installer-link.conf",
                 radiusAfterLinkDropIn(recordedStandby() ? kProgramCopyPath : ""), 0644);
  // Only a PostgreSQL on this machine has to be waited for at boot: SQLite has no server, and an
  // external one is no unit of this systemd.
  if (store.engine == Engine::Postgresql && !store.external) {
    writes.replace(std::string(kRadiusStoreDropInPath), radiusAfterStoreDropIn(), 0644);
  }
  // systemd reads drop-ins only on a reload, so this comes after both are written and before the
  // restart that should follow them.
  host::bestEffort(host::runCommand("systemctl", {"daemon-reload"}));
  host::bestEffort(host::runCommand("systemctl", {"enable", kRadiusUnit}));
  // Every login of the fleet goes through it: one that did not start (its link missing, say)
  // must not pass for a working hub.
  if (host::runCommand("systemctl", {"restart", kRadiusUnit}).failed()) {
    writes.recordFailure(radiusPath("sites-enabled/vpn-installer"),
                         "FreeRADIUS 没有启动 (journalctl -u freeradius)");
  }
}

void setUpRadius(const RadiusLogins& own, const std::optional<StoreSetting>& asked,
                 console::ConfigWrites& writes) {
  const auto store = readyStore(asked, writes);
  if (!store) return;
  // Every member asks over the link, at its own address with its own secret.
  const std::vector<Member> members = readMembers();
  HubSite site{.listen = {own.address, hubLinkAddress()},
               .clients = {{"hub", own.address, own.secret}}};
  // The prefix keeps a member called "hub" apart from the hub's own entry. With members a and b
  // the clients are "hub", "member-a" and "member-b".
  for (const Member& m : members) site.clients.push_back({"member-" + m.name, m.address, m.secret});
  // FreeRADIUS binds the hub's end of the link: it is up before the restart.
  setUpHubLink(members, writes);
  // Without a separate writable store the accounting queue goes into this same store, through the
  // "sql" module.
  layRadius(site, *store, std::nullopt, writes);
}

void recordMainAccounts(const InstallAnswers& a, console::ConfigWrites& writes) {
  host::bestEffort(host::makeDirs(std::string(kFleetDir), 0700));
  writes.replace(std::string(kHubMainsPath), mainAccountsText(a.l2tpUser, a.pptpUser), 0600,
                 host::ExistingMode::Forced);
}

// The format that parseMainAccounts reads back, so the two must change together: names u1 and u2
// give the lines "l2tp u1" and "pptp u2".
std::string mainAccountsText(std::string_view l2tpUser, std::string_view pptpUser) {
  return fmt::format("l2tp {}\npptp {}\n", l2tpUser, pptpUser);
}

std::optional<std::pair<std::string, std::string>> recordedMainAccounts() {
  return parseMainAccounts(host::readFile(std::string(kHubMainsPath)).valueOr(""));
}

std::optional<std::pair<std::string, std::string>> parseMainAccounts(std::string_view text) {
  std::string l2tp, pptp;
  for (std::string_view line : host::lines(text)) {
    // The split is at the first space only, so "l2tp a b" gives the name "a b". Lines without a
    // space and unknown keys are ignored, and a repeated key takes its last value.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, space);
    const std::string value(line.substr(space + 1));
    if (key == "l2tp") l2tp = value;
    if (key == "pptp") pptp = value;
  }
  // Both names are needed: a record with only one of them counts as no record.
  if (l2tp.empty() || pptp.empty()) return std::nullopt;
  return std::make_pair(l2tp, pptp);
}

// Sorts the accounts first, then writes all new or changed logins with one call, and only after
// that takes accounts out of the files. Returning false before that last step therefore leaves
// `accounts` untouched.
bool moveIntoStore(Accounts& accounts, const InstallAnswers& a, MainPasswords mains) {
  const StoreSetting store = hubStore();
  const std::string place = storePlace(store);
  auto logins = runStore(store, peopleQuery());
  if (logins.failed()) {
    console::print("{} 警告: 无法读取账号库 {}: {}，账号仍留在文件中\n", noticePrefix, place,
                   logins.error());
    return false;
  }
  const StorePeople inStore = readPeople(*logins);
  std::vector<StoreLogin> put;
  std::vector<Account> leaving, staying, replaced;
  for (const Account& account : accounts.list()) {
    if (!storableName(account.name)) {
      staying.push_back(account);
      continue;
    }
    // Every storable account leaves the files, even when nothing is written for it because the
    // store already holds it or records its removal.
    leaving.push_back(account);
    // The name is compared with the main user of the account's own protocol: an L2TP account that
    // merely shares the PPTP main user's name is not a main account.
    const bool main =
        mains == MainPasswords::Typed &&
        account.name == (account.protocol == Protocol::L2tp ? a.l2tpUser : a.pptpUser);
    const StoreLogin login = storeLogin(account);
    // An account removed from the store is not brought back by its old entry in the files. A main
    // account with a typed password is the exception and goes on to be stored.
    if (!main && inStore.removed.contains(account.name)) continue;  // removed with -deluser
    if (!inStore.has(account.name, account.protocol)) {
      put.push_back(login);
    } else if (main) {
      const auto before = runStore(store, hashQuery(account.name, account.protocol));
      // Hashes are compared in lower case, so a difference in letter case alone is no change. A
      // main account whose password is the same causes neither a write nor a notice.
      if (readHash(before.valueOr("")) != host::asciiLower(login.ntHash)) {
        put.push_back(login);
        replaced.push_back(account);
      }
    }
  }
  if (!put.empty()) {
    if (auto stored = runStore(store, putLoginsSql(put)); stored.failed()) {
      console::print("{} 警告: 无法写入账号库 {}: {}，账号仍留在文件中\n", noticePrefix, place,
                     stored.error());
      return false;
    }
  }
  // Works from copies, so removing entries does not disturb a walk over the list itself.
  for (const Account& account : leaving) accounts.remove(account.name, account.protocol);
  for (const Account& account : replaced) {
    console::print(
        "{} {} 主账号 {} 的密码改为本次输入的密码: 账号库中原来的密码 (例如用 -passwd "
        "生成的) 不再有效\n",
        noticePrefix, protocolName(account.protocol), account.name);
  }
  for (const Account& account : staying) {
    console::print(
        "{} 警告: {} 账号 {} 的用户名含有账号库不能使用的字符 (只能用字母、数字和 . _ @ + -)，"
        "没有移入账号库，不能再登录\n",
        noticePrefix, protocolName(account.protocol), account.name);
  }
  // Each replaced account was also put, so the subtraction cannot go below zero. With 5 logins put
  // and 1 of them replaced, 4 are reported as moved; accounts the store already held are not
  // counted.
  if (const size_t added = put.size() - replaced.size(); added > 0) {
    console::print("{} 已把 {} 个账号移入账号库 {} (只保存密码的 NT 哈希)\n", console::infoPrefix,
                   added, place);
  }
  return true;
}

std::vector<std::string> storeIkev2People() {
  std::vector<std::string> names;
  // The store keeps protocols apart, and a person with only a PPTP login is left out.
  for (const auto& [name, protocol] : readPeople(runStore(hubStore(), peopleQuery()).valueOr("")).logins) {
    if (protocol == Protocol::L2tp) names.push_back(name);
  }
  return names;
}

}  // namespace vpn::fleet
