#include "vpn/people/commands.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "console/colors.h"
#include "console/config_writes.h"
#include "console/output.h"
#include "vpn/accounts/accounts.h"
#include "vpn/accounts/changes.h"
#include "vpn/accounts/names.h"
#include "vpn/fleet/limits.h"
#include "vpn/fleet/member.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/promotion.h"
#include "vpn/fleet/store_client.h"
#include "vpn/fleet/store_setting.h"
#include "vpn/fleet/members.h"
#include "vpn/fleet/revocation.h"
#include "vpn/ikev2/files.h"
#include "vpn/installation.h"
#include "vpn/people/book.h"
#include "vpn/people/book_homes.h"
#include "vpn/people/sessions.h"
#include "vpn/people/texts.h"

namespace vpn {
namespace {

using console::infoPrefix;
using console::noticePrefix;

void checkName(const std::string& name) {
  if (auto problem = nameProblem(name)) console::fatal(*problem);
}

Installation installed() {
  auto in = readInstallation();
  if (in.failed()) console::fatal("未找到已安装的 VPN (" + in.error() + ")，请先运行安装");
  return std::move(in).value();
}

// Ends `name`'s live sessions, found once the change is in force: a login that came up while
// the files changed is among them, and none can come up with what was revoked from now on.
// `files` names the sessions that nothing else names. Says how many, and what could not be
// ended.
bool endSessionsOf(const std::string& name, const Installation& in, const Accounts& files) {
  std::vector<Session> theirs;
  for (const Session& s : liveSessions(in, files, std::time(nullptr))) {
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

// What every command that changes a person shares: the name checked, the installation and its
// account files read once, and the book of people they keep.
struct Opened {
  Installation in;
  Accounts files;
  std::unique_ptr<Book> book;
};

Opened open(const std::string& name, const fleet::Place& here) {
  checkName(name);
  Opened o{installed(), {}, nullptr};
  o.files = Accounts::read(o.in.chapSecrets, o.in.ipsecSecrets);
  o.book = openBook(o.in, o.files, here);
  return o;
}

Person orDie(host::Result<Person> person) {
  if (person.failed()) console::fatal(person.error());
  return std::move(person).value();
}

void checkLimits(const fleet::LimitChange& change) {
  if (auto problem = fleet::changeProblem(change, std::time(nullptr)); !problem.empty()) {
    console::fatal(problem + "，没有改变");
  }
}

void limitOrDie(Book& book, const std::string& name, const fleet::LimitChange& change) {
  if (change.empty()) return;
  if (host::Status limited = book.limit(name, change); limited.failed()) {
    console::fatal(limited.error());
  }
}

}  // namespace

int addUser(const std::string& name, const fleet::Place& here, const fleet::LimitChange& limits) {
  fleet::refuseOnMember(here, "adduser");
  checkLimits(limits);
  Opened o = open(name, here);
  const Person person = orDie(o.book->add(name));
  limitOrDie(*o.book, name, limits);
  if (!o.book->save()) return 1;
  console::write(personBlock("已添加用户 " + name, person, o.in));
  if (!limits.empty()) {
    console::print("{} {} 的限额: {}\n", infoPrefix, name,
                   fleet::limitsText(fleet::limitsAfter({}, limits), 0, std::time(nullptr)));
  }
  const bool written = writePersonFiles(o.in, person, here);
  return o.book->inForce() && written ? 0 : 1;
}

int changeLimits(const std::string& name, const fleet::LimitChange& limits,
                 const fleet::Place& here) {
  fleet::refuseOnMember(here, "limit");
  checkLimits(limits);
  Opened o = open(name, here);
  limitOrDie(*o.book, name, limits);
  if (!o.book->save()) return 1;
  console::print("{} 已修改用户 {} 的限额，立即生效\n", infoPrefix, name);
  // A limit that refuses them now ends their live sessions now, not at the timer.
  return enforceLimits(here);
}

int deleteUser(const std::string& name, const fleet::Place& here) {
  fleet::refuseOnMember(here, "deluser");
  Opened o = open(name, here);
  const Person person = orDie(o.book->remove(name));
  if (!o.book->save()) return 1;
  console::print("{} 已删除用户 {}:{}\n", infoPrefix, name,
                 removedText(person, o.book->hadIkev2(person)));
  bool ok = endSessionsOf(name, o.in, o.files) && o.book->inForce();
  if (host::Status removed = removePersonIkev2Files(name); removed.failed()) {
    console::print("{} 警告: 未能删除 {}: {}\n", noticePrefix, personIkev2Dir(name),
                   removed.error());
    ok = false;
  }
  if (o.book->fleetWide()) ok = fleet::endSessionsOnMembers(name) && ok;
  return ok ? 0 : 1;
}

int changePassword(const std::string& name, const fleet::Place& here) {
  fleet::refuseOnMember(here, "passwd");
  Opened o = open(name, here);
  const Person person = orDie(o.book->rekey(name));
  if (!o.book->save()) return 1;
  console::write(personBlock("已为用户 " + name + " 生成新密码", person, o.in));
  const bool ended = endSessionsOf(name, o.in, o.files);
  const bool everywhere = !o.book->fleetWide() || fleet::endSessionsOnMembers(name);
  const bool written = writePersonFiles(o.in, person, here);
  return o.book->inForce() && ended && everywhere && written ? 0 : 1;
}

int enforceLimits(const fleet::Place& here) {
  // Only the hub decides: a standby's copy, or a hub that its standby replaced, may be behind.
  if (!here.hub || fleet::replacedHub()) return 0;
  const fleet::StoreSetting store = fleet::hubStore();
  auto over = fleet::runStore(store, fleet::overLimitQuery(store.engine));
  if (over.failed()) {
    console::print("{} 警告: {}\n", noticePrefix, storeFailure(store, over.error()));
    return 1;
  }
  const std::vector<fleet::OverLimit> sessions = fleet::readOverLimit(*over);
  if (sessions.empty()) return 0;
  const Installation in = installed();
  const Accounts files = Accounts::read(in.chapSecrets, in.ipsecSecrets);
  const std::vector<fleet::Member> members = fleet::readMembers();
  std::map<std::string, std::string> servers = fleet::serverNames();
  bool ok = true;
  for (const fleet::OverLimit& s : sessions) {
    const auto named = servers.find(s.server);
    const std::string server = named == servers.end() ? s.server : named->second;
    console::print("{} {} {}: 断开其在 {} 上的会话\n", infoPrefix, s.name,
                   s.limit == "end" ? "已过期" : "本月流量已用完", server);
    const auto member = std::find_if(members.begin(), members.end(),
                                     [&](const fleet::Member& m) { return m.address == s.server; });
    if (member != members.end()) {
      ok = fleet::askMember(*member, "end " + s.name, "断开 " + s.name + " 的会话") && ok;
    } else if (server == fleet::kHubServerName) {
      ok = endSessionsOf(s.name, in, files) && ok;
    }
  }
  return ok ? 0 : 1;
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
  // The standby's copy of the store holds every server's sessions, as the hub's does.
  if (!here.standby()) fleet::refuseOnMember(here, "users");
  const Installation in = installed();
  const Accounts files = Accounts::read(in.chapSecrets, in.ipsecSecrets);
  console::write(openBook(in, files, here)->listing());
  return 0;
}

}  // namespace vpn
