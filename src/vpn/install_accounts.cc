#include "vpn/install_accounts.h"

#include <optional>

namespace vpn {
namespace {

struct Side {
  Protocol protocol;
  const std::string& user;
  const std::string& password;
  const std::string& range;
  bool sameStem = false;
  std::optional<std::string> oldMainSecret;
};

std::string hostAddress(const std::string& range, int host) {
  return range + "." + std::to_string(host);
}

bool hasBatchOf(const Accounts& accounts, const std::string& stem, const Side& s) {
  for (int i = kFirstBatchNumber; i <= kLastBatchNumber; ++i) {
    auto a = accounts.find(stem + std::to_string(i), s.protocol);
    if (a && a->address == hostAddress(s.range, i)) return true;
  }
  return false;
}

// Settles which installation the file holds for this protocol, and takes away the old main
// account's batch when the main name changed.
void settleStem(Accounts& accounts, const std::string& previousRange, Side& s) {
  if (!previousRange.empty()) accounts.moveRange(s.protocol, previousRange, s.range);
  auto oldMain = accounts.atAddress(hostAddress(s.range, kMainHost), s.protocol);
  if (oldMain) s.oldMainSecret = oldMain->secret;
  s.sameStem = oldMain ? oldMain->name == s.user : hasBatchOf(accounts, s.user, s);
  if (s.sameStem || !oldMain) return;
  for (int i = kFirstBatchNumber; i <= kLastBatchNumber; ++i) {
    const std::string name = oldMain->name + std::to_string(i);
    auto batch = accounts.find(name, s.protocol);
    if (batch && batch->address == hostAddress(s.range, i)) accounts.remove(name, s.protocol);
  }
  if (accounts.find(s.user, s.protocol)) {
    accounts.remove(oldMain->name, s.protocol);
  } else {
    accounts.rename(oldMain->name, s.protocol, s.user);  // the new main account takes its line
  }
}

void settleMain(Accounts& accounts, const Side& s) {
  const std::string address = hostAddress(s.range, kMainHost);
  if (accounts.find(s.user, s.protocol)) {
    accounts.setSecret(s.user, s.protocol, s.password);
    accounts.setAddress(s.user, s.protocol, address);
  } else {
    accounts.add({s.user, s.protocol, s.password, address});
  }
}

void settleBatch(Accounts& accounts, const Side& s, int i,
                 const std::function<std::string()>& fresh) {
  const std::string number = std::to_string(i);
  const std::string name = s.user + number;
  auto existing = accounts.find(name, s.protocol);
  if (s.sameStem) {
    if (!existing) return;  // removed on purpose
    const std::string& secret = existing->secret;
    const bool derivable = secret.empty() || secret == s.password + number ||
                           (s.oldMainSecret && secret == *s.oldMainSecret + number);
    if (derivable) accounts.setSecret(name, s.protocol, fresh());
    return;
  }
  if (existing || accounts.hostsTaken(s.protocol, s.range).contains(i)) return;
  accounts.add({name, s.protocol, fresh(), hostAddress(s.range, i)});
}

}  // namespace

BatchSecrets drawBatchSecrets(const std::function<std::string()>& fresh) {
  BatchSecrets secrets;
  for (int i = kFirstBatchNumber; i <= kLastBatchNumber; ++i) {
    secrets.l2tp.push_back(fresh());
    secrets.pptp.push_back(fresh());
  }
  return secrets;
}

void applyInstallation(Accounts& accounts, const InstallAnswers& a, const PreviousRanges& before,
                       const std::function<std::string()>& fresh) {
  Side sides[] = {{Protocol::L2tp, a.l2tpUser, a.l2tpPassword, a.l2tpRange, false, {}},
                  {Protocol::Pptp, a.pptpUser, a.pptpPassword, a.pptpRange, false, {}}};
  settleStem(accounts, before.l2tp, sides[0]);
  settleStem(accounts, before.pptp, sides[1]);
  for (const Side& s : sides) settleMain(accounts, s);
  // One L2TP line, then one PPTP line, number by number, as a fresh file has always held them.
  for (int i = kFirstBatchNumber; i <= kLastBatchNumber; ++i) {
    for (const Side& s : sides) settleBatch(accounts, s, i, fresh);
  }
}

}  // namespace vpn
