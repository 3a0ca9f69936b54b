#include "vpn/people/commands.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>

#include "console/colors.h"
#include "console/config_writes.h"
#include "console/output.h"
#include "host/files.h"
#include "host/nt_hash.h"
#include "host/text.h"
#include "vpn/accounts/accounts.h"
#include "vpn/accounts/changes.h"
#include "vpn/accounts/names.h"
#include "vpn/fleet/accounting.h"
#include "vpn/fleet/hub.h"
#include "vpn/fleet/link.h"
#include "vpn/fleet/revocation.h"
#include "vpn/fleet/member.h"
#include "vpn/fleet/members.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store.h"
#include "vpn/fleet/store_client.h"
#include "vpn/ikev2/files.h"
#include "vpn/ikev2/plan.h"
#include "vpn/installation.h"
#include "vpn/people/sessions.h"
#include "vpn/people/texts.h"
#include "vpn/random_string.h"

namespace vpn {
namespace {

using console::errorPrefix;
using console::infoPrefix;
using console::noticePrefix;
using fleet::StorePeople;

std::string freshSecret() {
  return randString(kAccountSecretLength);
}

void checkName(const std::string& name) {
  if (auto problem = nameProblem(name)) console::fatal(*problem);
}

Installation installed() {
  auto in = readInstallation();
  if (in.failed()) console::fatal("未找到已安装的 VPN (" + in.error() + ")，请先运行安装");
  return std::move(in).value();
}

// Writes what changed of the two files, chap-secrets first. When the second cannot be
// written the first is put back, so the accounts are either all changed or not at all; only
// when that too fails does one file stay changed, and the last line says which.
bool saveAccounts(const Installation& in, const Accounts& accounts) {
  const std::string chap = accounts.chapSecretsText();
  const std::string secrets = accounts.ipsecSecretsText(secretsPlan(in.ikev2, std::nullopt));
  auto write = [](const char* path, const std::string& text) {
    host::Status written = host::replaceFile(path, text, 0600, host::ExistingMode::Forced);
    if (written.failed()) console::updateFailed(path, written.error());
    return written.succeeded();
  };
  const bool chapChanged = chap != in.chapSecrets;
  if (chapChanged && !write(kChapSecretsPath, chap)) {
    console::print("{} 账号没有改变，以下文件未能写入: [{}]\n", errorPrefix, kChapSecretsPath);
    return false;
  }
  if (secrets == in.ipsecSecrets || write(kIpsecSecretsPath, secrets)) return true;
  if (!chapChanged || write(kChapSecretsPath, in.chapSecrets)) {
    console::print("{} 账号没有改变，以下文件未能写入: [{}]\n", errorPrefix, kIpsecSecretsPath);
  } else {
    console::print("{} 配置未完成，以下文件未能写入: [{}]；{} 已经改变\n", errorPrefix,
                   kIpsecSecretsPath, kChapSecretsPath);
  }
  return false;
}

// charon must drop a removed or changed IKEv2 login now, not at its next restart. One that does
// not run reads the file when it starts.
bool reloadLogins(const Installation& in) {
  if (!in.ikev2.enabled) return true;
  host::Status reloaded = reloadIpsecSecrets();
  if (reloaded.succeeded()) return true;
  if (!charonRunning()) {
    console::print("{} strongSwan 没有运行，它启动时会读取新的 {}\n", noticePrefix,
                   kIpsecSecretsPath);
    return true;
  }
  console::print(
      "{} 警告: strongSwan 没有重新读取 {} ({})，IKEv2 登录仍按旧文件检查，"
      "请执行 ipsec rereadsecrets\n",
      noticePrefix, kIpsecSecretsPath, reloaded.error());
  return false;
}

// Ends `name`'s live sessions, found once the change is in force: a login that came up while
// the files changed is among them, and none can come up with what was revoked from now on.
// `before` names the sessions that nothing else names. Says how many, and what could not be
// ended.
bool endSessionsOf(const std::string& name, const Installation& in, const Accounts& before) {
  std::vector<Session> theirs;
  for (const Session& s : liveSessions(in, before, std::time(nullptr))) {
    if (sessionOf(s, name)) theirs.push_back(s);
  }
  const std::vector<std::string> failures = endSessions(theirs);
  for (const std::string& f : failures) {
    console::print("{} 警告: 未能断开会话: {}\n", noticePrefix, f);
  }
  if (!theirs.empty()) {
    console::print("{} 已断开 {} 的 {} 个在线会话\n", infoPrefix, name,
                   theirs.size() - failures.size());
  }
  return failures.empty();
}

bool writePersonFiles(const Installation& in, const Person& person, const fleet::Place& here) {
  if (!in.ikev2.enabled || !person.l2tp) return true;
  console::ConfigWrites writes;
  // On the hub, the person's profiles name every member that has IKEv2 too.
  writePersonIkev2Files(person.name, in.ikev2.serverId,
                        here.hub ? fleet::ikev2Members() : std::vector<Ikev2OtherServer>(),
                        writes);
  if (writes.complete()) return true;
  console::configurationIncomplete(writes.unwritten());
  return false;
}

// What the three commands that change a person share: the installation read, the change made,
// both files saved and charon told. nullopt when the files could not be saved, which was said.
struct Change {
  Installation in;
  Accounts before;  // the accounts as the command found them
  Person person;
  bool reloaded = false;
};

std::optional<Change> change(
    const std::string& name,
    const std::function<host::Result<Person>(Accounts&, const Installation&)>& apply) {
  checkName(name);
  Change c{.in = installed(), .before = {}, .person = {}};
  c.before = Accounts::read(c.in.chapSecrets, c.in.ipsecSecrets);
  Accounts accounts = c.before;
  auto person = apply(accounts, c.in);
  if (person.failed()) console::fatal(person.error());
  c.person = std::move(person).value();
  if (!saveAccounts(c.in, accounts)) return std::nullopt;
  c.reloaded = reloadLogins(c.in);
  return c;
}

// What a removal says and does once the logins are gone, wherever they were kept: the line
// naming what went, the person's sessions ended, their folder removed.
int finishRemoval(const std::string& name, const std::string& what, const Installation& in,
                  const Accounts& before, bool reloaded) {
  console::print("{} 已删除用户 {}:{}\n", infoPrefix, name, what);
  bool ok = endSessionsOf(name, in, before) && reloaded;
  if (host::Status removed = removePersonIkev2Files(name); removed.failed()) {
    console::print("{} 警告: 未能删除 {}: {}\n", noticePrefix, personIkev2Dir(name),
                   removed.error());
    ok = false;
  }
  return ok ? 0 : 1;
}

// Every server's sessions and the month's usage, as the store's accounting has them. A
// listing changes nothing: a session no report has kept alive is left out, not closed.
std::string fleetSessions() {
  auto sessions = fleet::runStore(fleet::openSessionsQuery());
  auto usage = fleet::runStore(fleet::monthlyUsageQuery());
  if (sessions.failed() || usage.failed()) {
    console::fatal("无法读取账号库 " + std::string(fleet::kStorePath) + ": " +
                   (sessions.failed() ? sessions.error() : usage.error()));
  }
  std::map<std::string, std::string> servers{{"127.0.0.1", "中心"}};
  for (const fleet::Member& m : fleet::readMembers()) servers[m.address] = m.name;
  return fleet::fleetSessionsListing(fleet::readOpenSessions(*sessions),
                                     fleet::readMonthlyUsage(*usage), servers);
}

// On the fleet's hub the people are the store's: FreeRADIUS reads every change at the next
// login, so nothing is reloaded.
StorePeople storePeople() {
  auto people = fleet::runStore(fleet::peopleQuery());
  if (people.failed())
    console::fatal("无法读取账号库 " + std::string(fleet::kStorePath) + ": " + people.error());
  return fleet::readPeople(*people);
}

void writeStore(const std::string& sql) {
  if (auto stored = fleet::runStore(sql); stored.failed()) {
    console::fatal("账号没有改变，无法写入账号库 " + std::string(fleet::kStorePath) + ": " +
                   stored.error());
  }
}

std::vector<fleet::StoreLogin> loginsOf(const Person& p) {
  std::vector<fleet::StoreLogin> out;
  for (const auto& a : {p.l2tp, p.pptp}) {
    if (a) out.push_back({p.name, a->protocol, host::ntHash(a->secret)});
  }
  return out;
}

// A person with a fresh secret for each protocol asked for, the PPTP one never the same.
Person freshPerson(const std::string& name, bool l2tp, bool pptp) {
  Person p{name, std::nullopt, std::nullopt};
  std::string l2tpSecret;
  if (l2tp) {
    l2tpSecret = freshSecret();
    p.l2tp = Account{name, Protocol::L2tp, l2tpSecret, ""};
  }
  if (pptp) p.pptp = Account{name, Protocol::Pptp, freshExcept(freshSecret, {l2tpSecret}), ""};
  return p;
}

int addStoreUser(const std::string& name, const fleet::Place& here) {
  checkName(name);
  const Installation in = installed();
  if (auto holder = storePeople().holderOf(name)) console::fatal(nameTakenError(name, *holder));
  const Person person = freshPerson(name, true, true);
  writeStore(fleet::putLoginsSql(loginsOf(person)));
  console::write(personBlock("已添加用户 " + name, person, in));
  return writePersonFiles(in, person, here) ? 0 : 1;
}

// The person as the store has them, or the end of the run when it does not.
StorePeople knownInStore(const std::string& name) {
  checkName(name);
  StorePeople people = storePeople();
  if (!people.has(name, Protocol::L2tp) && !people.has(name, Protocol::Pptp)) {
    console::fatal("用户 " + shownName(name) + " 不存在");
  }
  return people;
}

int deleteStoreUser(const std::string& name) {
  const StorePeople people = knownInStore(name);
  const Installation in = installed();
  writeStore(fleet::removeLoginsSql(name));
  std::string what;
  if (people.has(name, Protocol::L2tp)) what += " L2TP/IPsec";
  if (people.has(name, Protocol::Pptp)) what += " PPTP";
  if (in.ikev2.enabled && people.has(name, Protocol::L2tp)) what += " IKEv2";
  const int local =
      finishRemoval(name, what, in, Accounts::read(in.chapSecrets, in.ipsecSecrets), true);
  return fleet::endSessionsOnMembers(name) ? local : 1;
}

int changeStorePassword(const std::string& name, const fleet::Place& here) {
  const StorePeople people = knownInStore(name);
  const Installation in = installed();
  const Person person =
      freshPerson(name, people.has(name, Protocol::L2tp), people.has(name, Protocol::Pptp));
  writeStore(fleet::putLoginsSql(loginsOf(person)));
  console::write(personBlock("已为用户 " + name + " 生成新密码", person, in));
  const bool ended = endSessionsOf(name, in, Accounts::read(in.chapSecrets, in.ipsecSecrets));
  const bool everywhere = fleet::endSessionsOnMembers(name);
  const bool written = writePersonFiles(in, person, here);
  return ended && everywhere && written ? 0 : 1;
}

}  // namespace

int addUser(const std::string& name, const fleet::Place& here) {
  fleet::refuseOnMember(here, "adduser");
  if (here.hub) return addStoreUser(name, here);
  auto c = change(name, [&](Accounts& accounts, const Installation& in) {
    return addPerson(accounts, in.ranges, name, freshSecret);
  });
  if (!c) return 1;
  console::write(personBlock("已添加用户 " + name, c->person, c->in));
  const bool written = writePersonFiles(c->in, c->person, here);
  return c->reloaded && written ? 0 : 1;
}

int deleteUser(const std::string& name, const fleet::Place& here) {
  fleet::refuseOnMember(here, "deluser");
  if (here.hub) return deleteStoreUser(name);
  auto c = change(
      name, [&](Accounts& accounts, const Installation&) { return removePerson(accounts, name); });
  if (!c) return 1;
  std::string what;
  if (c->person.l2tp) what += " L2TP/IPsec " + c->person.l2tp->address;
  if (c->person.pptp) what += " PPTP " + c->person.pptp->address;
  if (c->in.ikev2.enabled) what += " IKEv2";
  return finishRemoval(name, what, c->in, c->before, c->reloaded);
}

int changePassword(const std::string& name, const fleet::Place& here) {
  fleet::refuseOnMember(here, "passwd");
  if (here.hub) return changeStorePassword(name, here);
  auto c = change(name, [&](Accounts& accounts, const Installation&) {
    return rekeyPerson(accounts, name, freshSecret);
  });
  if (!c) return 1;
  console::write(personBlock("已为用户 " + name + " 生成新密码", c->person, c->in));
  const bool ended = endSessionsOf(name, c->in, c->before);
  const bool written = writePersonFiles(c->in, c->person, here);
  return c->reloaded && ended && written ? 0 : 1;
}

int endSessionsForHub(const fleet::Place& here) {
  if (!here.member) console::fatal("本服务器不是集群成员");
  // The hub's forced SSH command: "end NAME", as the hub's ssh sent it.
  const char* asked = std::getenv("SSH_ORIGINAL_COMMAND");
  const std::string_view request = asked ? asked : "";
  constexpr std::string_view kEnd = "end ";
  if (!request.starts_with(kEnd)) console::fatal("集群中心的请求不对");
  const std::string name(request.substr(kEnd.size()));
  checkName(name);
  const Installation in = installed();
  return endSessionsOf(name, in, Accounts::read(in.chapSecrets, in.ipsecSecrets)) ? 0 : 1;
}

int listUsers(const fleet::Place& here) {
  fleet::refuseOnMember(here, "users");
  const Installation in = installed();
  const Accounts accounts = Accounts::read(in.chapSecrets, in.ipsecSecrets);
  if (here.hub) {
    console::write(storeListing(storePeople(), in.ikev2.enabled, fleetSessions()));
    return 0;
  }
  console::write(usersListing(in, accounts, liveSessions(in, accounts, std::time(nullptr))));
  return 0;
}

}  // namespace vpn
