#include "vpn/accounts.h"

#include <fmt/format.h>

#include "host/quoting.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/ikev2/texts.h"

namespace vpn {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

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
  line = trimmed(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  SecretsFields f;
  while (true) {
    line = trimmed(line);
    if (line.empty()) return std::nullopt;
    size_t end = 0;
    while (end < line.size() && !isBlank(line[end])) ++end;
    std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    if (word == ":") break;
    f.selectors.push_back(word);
  }
  line = trimmed(line);
  size_t end = 0;
  while (end < line.size() && !isBlank(line[end])) ++end;
  f.type = line.substr(0, end);
  f.secret = trimmed(line.substr(end));
  if (f.type.empty()) return std::nullopt;
  return f;
}

std::string lastOctetAddress(std::string_view range, int host) {
  return fmt::format("{}.{}", range, host);
}

// The last octet when `address` is "<range>.<1..255>", else 0.
int hostIn(std::string_view address, std::string_view range) {
  if (address.size() <= range.size() + 1 || !address.starts_with(range) ||
      address[range.size()] != '.') {
    return 0;
  }
  std::string_view digits = address.substr(range.size() + 1);
  if (digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return 0;
  int host = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    host = host * 10 + (c - '0');
  }
  return host >= 1 && host <= 255 ? host : 0;
}

}  // namespace

std::string_view serverColumn(Protocol p) {
  return p == Protocol::L2tp ? "l2tpd" : "pptpd";
}

std::string chapSecretsLine(const Account& a) {
  std::string line = fmt::format("{}    {}    {}", host::chapWord(a.name), serverColumn(a.protocol),
                                 host::chapWord(a.secret));
  if (!a.address.empty()) line += "    " + host::chapWord(a.address);
  return line;
}

std::string eapSecretsLine(std::string_view identity, std::string_view secret) {
  return fmt::format("{} : EAP {}", identity, host::pskSecret(secret));
}

std::string pskSecretsLine(std::string_view psk) {
  return "%any %any : PSK " + host::pskSecret(psk);
}

std::string keySecretsLine() {
  return fmt::format(": RSA {}", kIkev2ServerKeyPath);
}

Accounts Accounts::read(std::string_view chapSecrets, std::string_view ipsecSecrets) {
  Accounts accounts;
  accounts.chapWasEmpty_ = chapSecrets.empty();
  for (std::string_view line : linesOf(chapSecrets)) {
    ChapLine l;
    l.text = std::string(line);
    auto words = host::pppdWords(line);
    if (words && words->size() >= 3) {
      if (auto p = protocolOf((*words)[1])) {
        l.account = Account{(*words)[0], *p, (*words)[2], words->size() > 3 ? (*words)[3] : ""};
      }
    }
    accounts.chap_.push_back(std::move(l));
  }
  for (std::string_view line : linesOf(ipsecSecrets)) {
    SecretsLine l;
    l.text = std::string(line);
    if (auto f = secretsFields(line)) {
      const bool anyToAny =
          f->selectors.size() == 2 && f->selectors[0] == "%any" && f->selectors[1] == "%any";
      if (anyToAny && f->type == "PSK") {
        l.kind = SecretsLine::Kind::Psk;
        l.secret = host::secretValue(f->secret);
      } else if (f->selectors.empty() && f->type == "RSA" && f->secret == kIkev2ServerKeyPath) {
        l.kind = SecretsLine::Kind::Key;
      } else if (f->selectors.size() == 1 && f->type == "EAP") {
        l.kind = SecretsLine::Kind::Eap;
        l.identity = std::string(f->selectors[0]);
        l.secret = host::secretValue(f->secret);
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

bool Accounts::exists(std::string_view name) const {
  if (find(name, Protocol::L2tp) || find(name, Protocol::Pptp)) return true;
  if (goneIdentities_.contains(std::string(name))) return false;
  for (const auto& l : secrets_) {
    if (l.kind == SecretsLine::Kind::Eap && l.identity == name) return true;
  }
  return false;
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
    if (l.kind == SecretsLine::Kind::Eap && !goneIdentities_.contains(l.identity)) {
      out.push_back(l.identity);
    }
  }
  return out;
}

std::set<int> Accounts::hostsTaken(Protocol p, std::string_view range) const {
  std::set<int> hosts;
  for (const auto& l : chap_) {
    if (l.removed || !l.account || l.account->protocol != p) continue;
    if (int h = hostIn(l.account->address, range)) hosts.insert(h);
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
  goneIdentities_.erase(a.name);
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
  if (p == Protocol::L2tp) goneIdentities_.insert(old);
  goneIdentities_.erase(newName);
}

void Accounts::remove(std::string_view name, Protocol p) {
  forEach(name, p, [](ChapLine& l) { l.removed = true; });
  if (p == Protocol::L2tp) goneIdentities_.insert(std::string(name));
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
      l.account->address = lastOctetAddress(to, h);
      l.edited = true;
    }
  }
}

std::string Accounts::chapSecretsText() const {
  std::string out;
  if (chapWasEmpty_) {
    out = "# Secrets for authentication using CHAP\n# client    server    secret    IP addresses\n";
  }
  for (const auto& l : chap_) {
    if (l.removed) continue;
    out += l.edited ? chapSecretsLine(*l.account) : l.text;
    out += '\n';
  }
  return out;
}

std::string Accounts::ipsecSecretsText(const SecretsPlan& plan) const {
  // The IKEv2 logins: every L2TP account whose name charon can take as one identity.
  std::vector<std::pair<std::string, std::string>> logins;
  std::set<std::string> l2tpNames;
  for (const Account& a : list()) {
    if (a.protocol != Protocol::L2tp) continue;
    l2tpNames.insert(a.name);
    if (plan.ikev2 && ikev2Identity(a.name)) logins.emplace_back(a.name, a.secret);
  }
  auto loginSecret = [&](const std::string& identity) -> const std::string* {
    for (const auto& [name, secret] : logins) {
      if (name == identity) return &secret;
    }
    return nullptr;
  };

  std::vector<std::string> lines;
  std::set<std::string> written;
  bool hasKey = false;
  std::optional<size_t> pskAt;  // where the L2TP connection's key stands
  for (const auto& l : secrets_) {
    switch (l.kind) {
      case SecretsLine::Kind::Other:
        lines.push_back(l.text);
        break;
      case SecretsLine::Kind::Psk:
        if (pskAt) {
          lines.push_back(l.text);
        } else {
          pskAt = lines.size();
          lines.push_back(plan.psk && *plan.psk != l.secret ? pskSecretsLine(*plan.psk) : l.text);
        }
        break;
      case SecretsLine::Kind::Key:
        if (plan.ikev2) lines.push_back(l.text);
        hasKey = true;
        break;
      case SecretsLine::Kind::Eap:
        if (goneIdentities_.contains(l.identity)) break;
        if (const std::string* secret = loginSecret(l.identity)) {
          if (!written.insert(l.identity).second) break;  // one line a login
          lines.push_back(*secret == l.secret ? l.text : eapSecretsLine(l.identity, *secret));
        } else if (!l2tpNames.contains(l.identity)) {
          lines.push_back(l.text);  // an IKEv2 login of the operator's own
        }
        break;
    }
  }
  if (!pskAt && plan.psk) {
    lines.insert(lines.begin(), pskSecretsLine(*plan.psk));
    pskAt = 0;
  }
  if (plan.ikev2 && !hasKey) {
    const size_t at = pskAt ? *pskAt + 1 : 0;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), keySecretsLine());
  }
  for (const auto& [name, secret] : logins) {
    if (!written.contains(name)) lines.push_back(eapSecretsLine(name, secret));
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace vpn
