// The two files' texts from the accounts model: each line as it went in unless a change touched
// it, new lines as this program writes them.
#include <fmt/format.h>

#include <set>
#include <utility>

#include "host/quoting.h"
#include "vpn/accounts/accounts.h"
#include "vpn/accounts/names.h"

namespace vpn {
namespace {

constexpr std::string_view kChapSecretsHeader =
    "# Secrets for authentication using CHAP\n# client    server    secret    IP addresses\n";

}  // namespace

std::string chapSecretsLine(const Account& a) {
  std::string line = fmt::format("{}    {}    {}", host::chapWord(a.name), serverColumn(a.protocol),
                                 host::chapWord(a.secret));
  if (!a.address.empty() || !a.more.empty()) line += "    " + host::chapWord(a.address);
  for (const std::string& word : a.more) line += " " + host::chapWord(word);
  return line;
}

std::string eapSecretsLine(std::string_view identity, std::string_view secret) {
  return fmt::format("{} : EAP {}", identity, host::pskSecret(secret));
}

std::string pskSecretsLine(std::string_view psk) {
  return "%any %any : PSK " + host::pskSecret(psk);
}

std::string Accounts::chapSecretsText() const {
  std::string out;
  if (chapWasEmpty_) out = kChapSecretsHeader;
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
    if (plan.eapLogins && ikev2Identity(a.name)) logins.emplace_back(a.name, a.secret);
  }
  auto loginSecret = [&](const std::string& identity) -> const std::string* {
    for (const auto& [name, secret] : logins) {
      if (name == identity) return &secret;
    }
    return nullptr;
  };
  const std::string keyLine = ": RSA " + plan.serverKey;
  auto isServerKey = [&](const SecretsLine& l) {
    return !plan.serverKey.empty() && l.kind == SecretsLine::Kind::Other && l.selectors.empty() &&
           l.type == "RSA" && l.secret == plan.serverKey;
  };

  std::vector<std::string> lines;
  std::set<std::string> written;
  bool hasKey = false;
  std::optional<size_t> pskAt;  // where the L2TP connection's key stands
  for (const auto& l : secrets_) {
    if (isServerKey(l)) {
      if (plan.eapLogins) lines.push_back(l.text);
      hasKey = true;
      continue;
    }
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
      case SecretsLine::Kind::Eap:
        if (goneIdentities_.contains(identityKey(l.identity))) break;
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
  if (plan.eapLogins && !hasKey && !plan.serverKey.empty()) {
    const size_t at = pskAt ? *pskAt + 1 : 0;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), keyLine);
  }
  for (const auto& [name, secret] : logins) {
    if (!written.contains(name)) lines.push_back(eapSecretsLine(name, secret));
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

}  // namespace vpn
