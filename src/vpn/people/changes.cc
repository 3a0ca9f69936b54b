#include "vpn/people/changes.h"

#include <fmt/format.h>

#include <initializer_list>
#include <string_view>
#include <tuple>

#include "vpn/install_accounts.h"
#include "vpn/people/names.h"

namespace vpn {
namespace {

constexpr int kFirstPersonHost = 2;
constexpr int kLastPersonHost = 9;

Person personOf(const Accounts& accounts, const std::string& name) {
  return {name, accounts.find(name, Protocol::L2tp), accounts.find(name, Protocol::Pptp)};
}

// A secret none of `others`: a PPTP secret never opens L2TP, and a new one is new.
std::string freshExcept(const std::function<std::string()>& fresh,
                        std::initializer_list<std::string_view> others) {
  auto taken = [&](const std::string& s) {
    for (std::string_view o : others) {
      if (s == o) return true;
    }
    return false;
  };
  std::string secret = fresh();
  for (int tries = 0; taken(secret) && tries < 16; ++tries) secret = fresh();
  return secret;
}

std::string protocolName(Protocol p) {
  return p == Protocol::L2tp ? "L2TP" : "PPTP";
}

}  // namespace

std::optional<std::string> freeAddress(const Accounts& accounts, Protocol p,
                                       const std::string& range) {
  const std::set<int> taken = accounts.hostsTaken(p, range);
  for (int host = kFirstPersonHost; host <= kLastBatchNumber; ++host) {
    if (host > kLastPersonHost && host < kFirstBatchNumber) continue;  // .10: the main account
    if (!taken.contains(host)) return range + "." + std::to_string(host);
  }
  return std::nullopt;
}

host::Result<Person> addPerson(Accounts& accounts, const Installation& in, const std::string& name,
                               const std::function<std::string()>& fresh) {
  if (accounts.exists(name)) {
    return host::Result<Person>::failure("用户 " + shownName(name) + " 已存在");
  }
  auto l2tpAddress = freeAddress(accounts, Protocol::L2tp, in.l2tpRange);
  auto pptpAddress = freeAddress(accounts, Protocol::Pptp, in.pptpRange);
  for (auto [address, p, range] : {std::tuple(&l2tpAddress, Protocol::L2tp, &in.l2tpRange),
                                   std::tuple(&pptpAddress, Protocol::Pptp, &in.pptpRange)}) {
    if (!*address) {
      return host::Result<Person>::failure(
          fmt::format("{} 地址段 {}.0/24 已没有空闲地址 (.2-.9 和 .11-.255 都已分配)，"
                      "请先用 -deluser 删除不再使用的账号 (例如批量账号) 再添加",
                      protocolName(p), *range));
    }
  }
  const std::string l2tpSecret = fresh();
  accounts.add({name, Protocol::L2tp, l2tpSecret, *l2tpAddress});
  accounts.add({name, Protocol::Pptp, freshExcept(fresh, {l2tpSecret}), *pptpAddress});
  return personOf(accounts, name);
}

host::Result<Person> rekeyPerson(Accounts& accounts, const std::string& name,
                                 const std::function<std::string()>& fresh) {
  Person before = personOf(accounts, name);
  if (!before.l2tp && !before.pptp) {
    if (accounts.exists(name)) {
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
    accounts.setSecret(name, Protocol::Pptp, freshExcept(fresh, {l2tpSecret, before.pptp->secret}));
  }
  return personOf(accounts, name);
}

host::Result<Person> removePerson(Accounts& accounts, const std::string& name) {
  if (!accounts.exists(name)) {
    return host::Result<Person>::failure("用户 " + shownName(name) + " 不存在");
  }
  Person before = personOf(accounts, name);
  accounts.removeEverywhere(name);
  return before;
}

}  // namespace vpn
