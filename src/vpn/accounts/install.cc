#include "vpn/accounts/install.h"

#include <optional>
#include <set>
#include <utility>

#include "vpn/accounts/names.h"

namespace vpn {
namespace {

struct Side {
  Protocol protocol;
  const std::string& user;
  const std::string& password;
  const std::string& range;
  bool sameStem = false;
  bool renamed = false;  // the old main account's line took the new name
  std::optional<Account> oldMain;
};

bool hasBatchOf(const Accounts& accounts, const std::string& stem, const Side& s) {
  for (int i = kFirstBatchHost; i <= kLastBatchHost; ++i) {
    if (accounts.batchAccount(stem, s.protocol, s.range, i)) return true;
  }
  return false;
}

// Settles which installation the file holds for this protocol, and takes away the old main
// account's batch when the main name changed.
void settleStem(Accounts& accounts, const std::string& previousRange, Side& s) {
  if (!previousRange.empty()) accounts.moveRange(s.protocol, previousRange, s.range);
  s.oldMain = accounts.atAddress(hostAddress(s.range, kMainHost), s.protocol);
  s.sameStem = s.oldMain ? s.oldMain->name == s.user : hasBatchOf(accounts, s.user, s);
  if (s.sameStem || !s.oldMain) return;
  for (int i = kFirstBatchHost; i <= kLastBatchHost; ++i) {
    if (accounts.batchAccount(s.oldMain->name, s.protocol, s.range, i)) {
      accounts.remove(batchName(s.oldMain->name, i), s.protocol);
    }
  }
  if (accounts.find(s.user, s.protocol)) {
    accounts.remove(s.oldMain->name, s.protocol);
  } else {
    accounts.rename(s.oldMain->name, s.protocol, s.user);  // the new main account takes its line
    s.renamed = true;
  }
}

void settleMain(Accounts& accounts, const Side& s, std::vector<ReplacedMainPassword>& replaced) {
  const std::string address = hostAddress(s.range, kMainHost);
  if (auto existing = accounts.find(s.user, s.protocol)) {
    if (!s.renamed && existing->secret != s.password) replaced.push_back({s.protocol, s.user});
    accounts.setSecret(s.user, s.protocol, s.password);
    accounts.setAddress(s.user, s.protocol, address);
  } else {
    accounts.add({s.user, s.protocol, s.password, address, {}});
  }
}

// Who the files know, looked up once for the 490 batch accounts rather than line by line.
struct Known {
  std::set<std::pair<std::string, Protocol>> accounts;
  std::set<std::string> identities;  // identityKey of every name charon could be asked for

  explicit Known(const Accounts& a) {
    for (const Account& account : a.list()) {
      accounts.insert({account.name, account.protocol});
      identities.insert(identityKey(account.name));
    }
    for (const std::string& identity : a.eapIdentities()) identities.insert(identityKey(identity));
  }
};

void settleBatch(Accounts& accounts, const Side& s, int i, const std::set<int>& taken,
                 const Known& known, const std::function<std::string()>& fresh) {
  const std::string name = batchName(s.user, i);
  if (s.sameStem) {
    auto existing = accounts.find(name, s.protocol);
    if (!existing) return;  // removed on purpose
    const std::string& secret = existing->secret;
    const std::string number = std::to_string(i);
    const bool derivable = secret.empty() || secret == s.password + number ||
                           (s.oldMain && secret == s.oldMain->secret + number);
    if (derivable) accounts.setSecret(name, s.protocol, fresh());
    return;
  }
  if (known.accounts.contains({name, s.protocol}) || taken.contains(i)) return;
  if (s.protocol == Protocol::L2tp && known.identities.contains(identityKey(name))) return;
  accounts.add({name, s.protocol, fresh(), hostAddress(s.range, i), {}});
}

}  // namespace

std::vector<ReplacedMainPassword> applyInstallation(Accounts& accounts, const InstallAnswers& a,
                                                    const ClientRanges& before,
                                                    const std::function<std::string()>& fresh) {
  Side sides[] = {{Protocol::L2tp, a.l2tpUser, a.l2tpPassword, a.l2tpRange, false, false, {}},
                  {Protocol::Pptp, a.pptpUser, a.pptpPassword, a.pptpRange, false, false, {}}};
  settleStem(accounts, before.l2tp, sides[0]);
  settleStem(accounts, before.pptp, sides[1]);
  std::vector<ReplacedMainPassword> replaced;
  for (const Side& s : sides) settleMain(accounts, s, replaced);
  const std::set<int> taken[] = {accounts.hostsTaken(Protocol::L2tp, a.l2tpRange),
                                 accounts.hostsTaken(Protocol::Pptp, a.pptpRange)};
  const Known known(accounts);
  // One L2TP line, then one PPTP line, number by number, as a fresh file has always held them.
  for (int i = kFirstBatchHost; i <= kLastBatchHost; ++i) {
    for (size_t k = 0; k < 2; ++k) settleBatch(accounts, sides[k], i, taken[k], known, fresh);
  }
  return replaced;
}

}  // namespace vpn
