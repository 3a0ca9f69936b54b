#include "vpn/accounts/accounts.h"

#include <arpa/inet.h>

#include <cstdint>

#include "host/quoting.h"
#include "host/text.h"
#include "vpn/accounts/names.h"

namespace vpn {
namespace {

std::optional<Protocol> protocolOf(std::string_view server) {
  if (server == serverColumn(Protocol::L2tp)) return Protocol::L2tp;
  if (server == serverColumn(Protocol::Pptp)) return Protocol::Pptp;
  return std::nullopt;
}

// "selectors : TYPE secret", the form charon reads; anything else is somebody else's line.
struct SecretsFields {
  std::vector<std::string_view> selectors;
  std::string_view type, secret;
};

std::optional<SecretsFields> secretsFields(std::string_view line) {
  line = host::trimBlank(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  SecretsFields f;
  auto nextWord = [&line] {
    line = host::trimBlank(line);
    size_t end = 0;
    while (end < line.size() && !host::isBlank(line[end])) ++end;
    std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    return word;
  };
  while (true) {
    std::string_view word = nextWord();
    if (word.empty()) return std::nullopt;
    if (word == ":") break;
    f.selectors.push_back(word);
  }
  f.type = nextWord();
  f.secret = host::trimBlank(line);
  if (f.type.empty()) return std::nullopt;
  return f;
}

// The hosts of `range` that one address word of a chap-secrets line allows, as pppd reads it:
// an address, or "address/n" (with pppd's "+" after n) for the whole subnet. "*" allows anyone
// and holds nobody's address; "!" words exclude; host names are left to pppd.
void addHosts(std::string_view word, std::string_view range, std::set<int>& hosts) {
  if (word.empty() || word == "*" || word.front() == '!') return;
  int bits = 32;
  if (size_t slash = word.find('/'); slash != std::string_view::npos) {
    std::string_view count = word.substr(slash + 1);
    if (count.ends_with('+')) count.remove_suffix(1);
    if (count.empty() || count.size() > 2) return;
    bits = 0;
    for (char c : count) {
      if (c < '0' || c > '9') return;
      bits = bits * 10 + (c - '0');
    }
    if (bits < 1 || bits > 32) return;
    word = word.substr(0, slash);
  }
  // inet_aton reads an address as pppd's inet_addr does: "10.10.10.07" is .7.
  in_addr address{}, first{};
  const std::string base = hostAddress(range, 0);
  if (::inet_aton(std::string(word).c_str(), &address) == 0 ||
      ::inet_pton(AF_INET, base.c_str(), &first) != 1) {
    return;
  }
  const uint32_t mask = bits == 32 ? ~uint32_t{0} : ~(~uint32_t{0} >> bits);
  const uint32_t wanted = ntohl(address.s_addr) & mask;
  for (int h = 1; h <= 255; ++h) {
    if (((ntohl(first.s_addr) + static_cast<uint32_t>(h)) & mask) == wanted) hosts.insert(h);
  }
}

}  // namespace

std::string_view serverColumn(Protocol p) {
  return p == Protocol::L2tp ? "l2tpd" : "pptpd";
}

std::string_view protocolName(Protocol p) {
  return p == Protocol::L2tp ? "L2TP" : "PPTP";
}

Accounts Accounts::read(std::string_view chapSecrets, std::string_view ipsecSecrets) {
  Accounts accounts;
  accounts.chapWasEmpty_ = chapSecrets.empty();
  for (std::string_view line : host::lines(chapSecrets)) {
    ChapLine l;
    l.text = std::string(line);
    auto words = host::pppdWords(line);
    if (words && words->size() >= 3) {
      if (auto p = protocolOf((*words)[1])) {
        Account a{(*words)[0], *p, (*words)[2], words->size() > 3 ? (*words)[3] : "", {}};
        if (words->size() > 4) a.more.assign(words->begin() + 4, words->end());
        l.account = std::move(a);
      }
    }
    accounts.chap_.push_back(std::move(l));
  }
  for (std::string_view line : host::lines(ipsecSecrets)) {
    SecretsLine l;
    l.text = std::string(line);
    if (auto f = secretsFields(line)) {
      l.selectors.assign(f->selectors.begin(), f->selectors.end());
      l.type = std::string(f->type);
      const bool anyToAny =
          f->selectors.size() == 2 && f->selectors[0] == "%any" && f->selectors[1] == "%any";
      if (anyToAny && f->type == "PSK") {
        l.kind = SecretsLine::Kind::Psk;
        l.secret = host::secretValue(f->secret);
      } else if (f->selectors.size() == 1 && f->type == "EAP") {
        l.kind = SecretsLine::Kind::Eap;
        l.identity = std::string(f->selectors[0]);
        l.secret = host::secretValue(f->secret);
      } else {
        l.secret = std::string(f->secret);
      }
    }
    accounts.secrets_.push_back(std::move(l));
  }
  return accounts;
}

std::vector<Account> Accounts::list() const {
  std::vector<Account> out;
  std::set<std::pair<std::string, Protocol>> seen;
  for (const auto& l : chap_) {
    if (l.removed || !l.account) continue;
    if (seen.insert({l.account->name, l.account->protocol}).second) out.push_back(*l.account);
  }
  return out;
}

std::optional<Account> Accounts::find(std::string_view name, Protocol p) const {
  for (const auto& l : chap_) {
    if (!l.removed && l.account && l.account->name == name && l.account->protocol == p) {
      return l.account;
    }
  }
  return std::nullopt;
}

std::optional<Account> Accounts::atAddress(std::string_view address, Protocol p) const {
  for (const auto& l : chap_) {
    if (!l.removed && l.account && l.account->address == address && l.account->protocol == p) {
      return l.account;
    }
  }
  return std::nullopt;
}

std::optional<Account> Accounts::batchAccount(std::string_view stem, Protocol p,
                                              std::string_view range, int host) const {
  auto a = find(batchName(stem, host), p);
  if (a && a->address == hostAddress(range, host)) return a;
  return std::nullopt;
}

std::optional<std::string> Accounts::holderOf(std::string_view name) const {
  for (const auto& l : chap_) {
    if (!l.removed && l.account && sameIdentity(l.account->name, name)) return l.account->name;
  }
  for (const std::string& identity : eapIdentities()) {
    if (sameIdentity(identity, name)) return identity;
  }
  return std::nullopt;
}

std::optional<std::string> Accounts::psk() const {
  for (const auto& l : secrets_) {
    if (l.kind == SecretsLine::Kind::Psk) return l.secret;
  }
  return std::nullopt;
}

std::vector<std::string> Accounts::eapIdentities() const {
  std::vector<std::string> out;
  for (const auto& l : secrets_) {
    if (l.kind == SecretsLine::Kind::Eap && !goneIdentities_.contains(identityKey(l.identity))) {
      out.push_back(l.identity);
    }
  }
  return out;
}

std::set<int> Accounts::hostsTaken(Protocol p, std::string_view range) const {
  std::set<int> hosts;
  for (const auto& l : chap_) {
    if (l.removed || !l.account || l.account->protocol != p) continue;
    addHosts(l.account->address, range, hosts);
    for (const std::string& word : l.account->more) {
      if (word == "--" || word == "-") break;
      addHosts(word, range, hosts);
    }
  }
  return hosts;
}

template <class F>
void Accounts::forEach(std::string_view name, Protocol p, F f) {
  for (auto& l : chap_) {
    if (!l.removed && l.account && l.account->name == name && l.account->protocol == p) f(l);
  }
}

void Accounts::add(const Account& a) {
  chap_.push_back({.text = chapSecretsLine(a), .account = a, .edited = true});
  if (a.protocol == Protocol::L2tp) goneIdentities_.erase(identityKey(a.name));
}

void Accounts::setSecret(std::string_view name, Protocol p, const std::string& secret) {
  forEach(name, p, [&](ChapLine& l) {
    if (l.account->secret == secret) return;
    l.account->secret = secret;
    l.edited = true;
  });
}

void Accounts::setAddress(std::string_view name, Protocol p, const std::string& address) {
  forEach(name, p, [&](ChapLine& l) {
    if (l.account->address == address) return;
    l.account->address = address;
    l.edited = true;
  });
}

void Accounts::rename(std::string_view name, Protocol p, const std::string& newName) {
  const std::string old(name);
  forEach(old, p, [&](ChapLine& l) {
    l.account->name = newName;
    l.edited = true;
  });
  if (p == Protocol::L2tp) {
    goneIdentities_.insert(identityKey(old));
    goneIdentities_.erase(identityKey(newName));
  }
}

void Accounts::remove(std::string_view name, Protocol p) {
  forEach(name, p, [](ChapLine& l) { l.removed = true; });
  if (p == Protocol::L2tp) goneIdentities_.insert(identityKey(name));
}

void Accounts::removeEverywhere(std::string_view name) {
  remove(name, Protocol::L2tp);
  remove(name, Protocol::Pptp);
}

void Accounts::moveRange(Protocol p, std::string_view from, std::string_view to) {
  if (from == to) return;
  for (auto& l : chap_) {
    if (l.removed || !l.account || l.account->protocol != p) continue;
    if (int h = hostIn(l.account->address, from)) {
      l.account->address = hostAddress(to, h);
      l.edited = true;
    }
  }
}

}  // namespace vpn
