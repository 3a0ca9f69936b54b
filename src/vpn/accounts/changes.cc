/*
 * Carries out one command on one person, meaning the L2TP and PPTP accounts of a name and any EAP
 * line under it. Adding, rekeying and removing all check for refusal before the first edit, so a
 * failure leaves the model as it was. Each returns a Person made of copies, which stays valid
 * after later edits.
 */
#include "vpn/accounts/changes.h"

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>

#include "vpn/accounts/names.h"

namespace vpn {
namespace {

Person personOf(const Accounts& accounts, const std::string& name) {
  return {name, accounts.find(name, Protocol::L2tp), accounts.find(name, Protocol::Pptp)};
}

// Known by exactly this name to either file.
bool known(const Accounts& accounts, const std::string& name) {
  // Names are compared exactly here, while addPerson goes by holderOf, which also catches names
  // that charon takes for the same person.
  if (accounts.find(name, Protocol::L2tp) || accounts.find(name, Protocol::Pptp)) return true;
  for (const std::string& identity : accounts.eapIdentities()) {
    if (identity == name) return true;
  }
  return false;
}

}  // namespace

std::string freshExcept(const std::function<std::string()>& fresh,
                        std::initializer_list<std::string_view> others) {
  auto taken = [&](const std::string& s) {
    for (std::string_view o : others) {
      if (s == o) return true;
    }
    return false;
  };
  std::string secret = fresh();
  // At most 17 draws in all, so a `fresh` that keeps repeating itself cannot loop forever.
  for (int tries = 0; taken(secret) && tries < 16; ++tries) secret = fresh();
  return secret;
}

std::optional<std::string> freeAddress(const Accounts& accounts, Protocol p,
                                       const std::string& range) {
  auto host = freePersonHost(accounts.hostsTaken(p, range));
  if (!host) return std::nullopt;
  return hostAddress(range, *host);
}

host::Result<Person> addPerson(Accounts& accounts, const ClientRanges& ranges,
                               const std::string& name, const std::function<std::string()>& fresh) {
  if (auto holder = accounts.holderOf(name)) {
    return host::Result<Person>::failure(nameTakenError(name, *holder));
  }
  // Both addresses are found before either account is added; a full PPTP range must not leave a
  // lone L2TP account behind.
  std::optional<std::string> addresses[2];
  for (Protocol p : {Protocol::L2tp, Protocol::Pptp}) {
    auto& address = addresses[p == Protocol::L2tp ? 0 : 1];
    address = freeAddress(accounts, p, ranges.of(p));
    if (!address) {
      return host::Result<Person>::failure(
          fmt::format("{} 地址段 {} 已没有空闲地址 (.{}-.{} 和 .{}-.{} 都已分配)，"
                      "请先用 -deluser 删除不再使用的账号 (例如批量账号) 再添加",
                      protocolName(p), rangeNetwork(ranges.of(p)), kFirstPersonHost,
                      kLastPersonHost, kFirstBatchHost, kLastBatchHost));
    }
  }
  const std::string l2tpSecret = fresh();
  accounts.add({name, Protocol::L2tp, l2tpSecret, *addresses[0], {}});
  accounts.add({name, Protocol::Pptp, freshExcept(fresh, {l2tpSecret}), *addresses[1], {}});
  return personOf(accounts, name);
}

host::Result<Person> rekeyPerson(Accounts& accounts, const std::string& name,
                                 const std::function<std::string()>& fresh) {
  // Taken before the edits, because the old secrets are compared with the new draws below.
  Person before = personOf(accounts, name);
  if (!before.l2tp && !before.pptp) {
    // An EAP line without any account has no record that setSecret could change, so it gets a
    // message of its own.
    if (known(accounts, name)) {
      return host::Result<Person>::failure(
          "用户 " + shownName(name) +
          " 只有手工写在 /etc/ipsec.secrets 中的 IKEv2 登录，请在那里修改，或先用 -deluser 删除");
    }
    return host::Result<Person>::failure("用户 " + shownName(name) + " 不存在");
  }
  std::string l2tpSecret;
  if (before.l2tp) {
    l2tpSecret = freshExcept(fresh, {before.l2tp->secret});
    accounts.setSecret(name, Protocol::L2tp, l2tpSecret);
  }
  if (before.pptp) {
    // Excludes L2TP's new secret as well as PPTP's old one, which is why L2TP goes first.
    accounts.setSecret(name, Protocol::Pptp, freshExcept(fresh, {l2tpSecret, before.pptp->secret}));
  }
  return personOf(accounts, name);
}

host::Result<Person> removePerson(Accounts& accounts, const std::string& name) {
  if (!known(accounts, name)) {
    return host::Result<Person>::failure("用户 " + shownName(name) + " 不存在");
  }
  // Must precede the removal, after which find() would return neither account.
  Person before = personOf(accounts, name);
  accounts.removeEverywhere(name);
  return before;
}

}  // namespace vpn
