/*
 * Holds the people of a fleet whose logins live in an SQL store. Each change is checked against
 * people_, the logins read beforehand, and then only appends text to statements_; save() sends
 * that text as one transaction, so a book that is dropped unsaved changes nothing. Fresh secrets
 * leave in the returned Person for the caller to show. listing() combines people_ with sessions,
 * usage and limits queried from the store at that moment.
 */
#include <ctime>
#include <map>

#include "console/output.h"
#include "vpn/accounts/names.h"
#include "vpn/fleet/accounting.h"
#include "vpn/fleet/members_file.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store_client.h"
#include "vpn/people/book_homes.h"
#include "vpn/people/texts.h"

namespace vpn {
namespace {

// A person with a fresh secret for each protocol asked for, the PPTP one never the same.
Person freshPerson(const std::string& name, bool l2tp, bool pptp, const FreshSecret& fresh) {
  Person p{name, std::nullopt, std::nullopt};
  std::string l2tpSecret;
  if (l2tp) {
    l2tpSecret = fresh();
    // The address stays empty, and addressPart in texts.cc then prints none.
    p.l2tp = Account{name, Protocol::L2tp, l2tpSecret, ""};
  }
  // Without an L2TP login l2tpSecret is still empty, as there is no second password to differ
  // from.
  if (pptp) p.pptp = Account{name, Protocol::Pptp, freshExcept(fresh, {l2tpSecret}), ""};
  return p;
}

// Builds rows only for the protocols `p` has, so a person with PPTP alone gets no L2TP row.
std::string putStatements(const Person& p) {
  std::vector<fleet::StoreLogin> logins;
  for (const auto& a : {p.l2tp, p.pptp}) {
    if (a) logins.push_back(fleet::storeLogin(*a));
  }
  return fleet::putLoginsStatements(logins);
}

}  // namespace

// For failed reads only, here and in enforceLimits; save() words a failed write itself.
std::string storeFailure(const fleet::StoreSetting& store, const std::string& why) {
  return "无法读取账号库 " + fleet::storePlace(store) + ": " + why;
}

StoreBook::StoreBook(Installation in, fleet::StoreSetting store, fleet::StorePeople people,
                     FreshSecret fresh)
    : in_(std::move(in)),
      store_(std::move(store)),
      people_(std::move(people)),
      fresh_(std::move(fresh)) {}

host::Result<Person> StoreBook::add(const std::string& name) {
  // Checked before any secret is made, so a taken name leaves statements_ as it was.
  if (auto holder = people_.holderOf(name)) {
    return host::Result<Person>::failure(nameTakenError(name, *holder));
  }
  const Person person = freshPerson(name, true, true, fresh_);
  statements_ += putStatements(person);
  // addUser calls limit() on this same book before save(); without these two entries limit() would
  // answer that the new person does not exist.
  people_.logins.emplace(name, Protocol::L2tp);
  people_.logins.emplace(name, Protocol::Pptp);
  return person;
}

host::Result<Person> StoreBook::rekey(const std::string& name) {
  // A new password keeps the set of protocols: someone with PPTP alone does not gain L2TP.
  const bool l2tp = people_.has(name, Protocol::L2tp), pptp = people_.has(name, Protocol::Pptp);
  if (!l2tp && !pptp) return host::Result<Person>::failure("用户 " + shownName(name) + " 不存在");
  const Person person = freshPerson(name, l2tp, pptp, fresh_);
  statements_ += putStatements(person);
  return person;
}

host::Result<Person> StoreBook::remove(const std::string& name) {
  // The secrets stay empty: the result only tells which logins went, and hadIkev2 reads its L2TP
  // part.
  Person before{name, std::nullopt, std::nullopt};
  if (people_.has(name, Protocol::L2tp)) before.l2tp = Account{name, Protocol::L2tp, "", ""};
  if (people_.has(name, Protocol::Pptp)) before.pptp = Account{name, Protocol::Pptp, "", ""};
  if (!before.l2tp && !before.pptp) {
    return host::Result<Person>::failure("用户 " + shownName(name) + " 不存在");
  }
  statements_ += fleet::removeLoginsStatements(name);
  return before;
}

host::Status StoreBook::limit(const std::string& name, const fleet::LimitChange& change) {
  // One login of either protocol is enough, since limits are stored by name.
  if (!people_.has(name, Protocol::L2tp) && !people_.has(name, Protocol::Pptp)) {
    return host::Status::failure("用户 " + shownName(name) + " 不存在");
  }
  statements_ += fleet::limitsStatements(name, change);
  return host::Status::success();
}

bool StoreBook::hadIkev2(const Person& removed) const {
  // IKEv2 shares the L2TP login, so a person with PPTP alone had none.
  return in_.ikev2.enabled && removed.l2tp.has_value();
}

bool StoreBook::save() {
  if (auto stored = fleet::runStore(store_, sql()); stored.failed()) {
    // Ends the process, so a caller that gets an answer gets true.
    console::fatal("账号没有改变，无法写入账号库 " + fleet::storePlace(store_) + ": " +
                   stored.error());
  }
  return true;
}

// Every server's sessions and the month's usage, as the store's accounting has them. A
// listing changes nothing: a session no report has kept alive is left out, not closed.
std::string StoreBook::listing() const {
  auto sessions = fleet::runStore(store_, fleet::openSessionsQuery(store_.engine));
  auto usage = fleet::runStore(store_, fleet::monthlyUsageQuery(store_.engine));
  auto limits = fleet::runStore(store_, fleet::limitsQuery());
  // All three answers are checked before any text is built, so no partial list is printed.
  for (const auto* answer : {&sessions, &usage, &limits}) {
    if (answer->failed()) console::fatal(storeFailure(store_, answer->error()));
  }
  const std::map<std::string, std::string> servers = fleet::serverNames();
  const std::vector<fleet::MonthlyUsage> monthly = fleet::readMonthlyUsage(*usage);
  std::map<std::string, std::uint64_t> used;
  // Both directions count together: 3 in and 4 out make 7 used.
  for (const fleet::MonthlyUsage& u : monthly) used[u.name] = u.in + u.out;
  return storeListing(people_, in_.ikev2.enabled, fleet::readLimits(*limits), used,
                      std::time(nullptr),
                      fleet::fleetSessionsListing(fleet::readOpenSessions(*sessions), monthly,
                                                  servers));
}

}  // namespace vpn
