// What an import checks in another server's account files, line by line.
#include <fmt/format.h>

#include "host/quoting.h"
#include "host/text.h"
#include "vpn/accounts/accounts.h"
#include "vpn/accounts/names.h"

namespace vpn {
namespace {

// One address word of chap-secrets as the program or an operator writes it: "*", an address,
// "address/n" or either after "!".
bool addressWord(std::string_view word) {
  if (word == "*") return true;
  if (word.starts_with('!')) word.remove_prefix(1);
  if (const size_t slash = word.find('/'); slash != std::string_view::npos) {
    std::string_view bits = word.substr(slash + 1);
    if (bits.ends_with('+')) bits.remove_suffix(1);
    if (!host::isDecimalIn(bits, 1, 32)) return false;
    word = word.substr(0, slash);
  }
  return host::isDottedOctets(word, 4);
}

std::string accountProblem(const Account& a) {
  if (auto p = nameProblem(a.name)) return *p;
  if (a.secret.starts_with('@')) return "密码以 @ 开头 (pppd 会从文件读取密码)";
  if (auto p = secretProblem(a.secret)) return *p;
  if (!a.address.empty() && !addressWord(a.address)) return "地址不对";
  for (const std::string& word : a.more) {
    if (word == "--" || word == "-") return "带有 pppd 选项";
    if (!addressWord(word)) return "地址不对";
  }
  return "";
}

}  // namespace

std::optional<std::string> Accounts::foreignLine(std::string_view serverKey) const {
  for (size_t n = 0; n < chap_.size(); ++n) {
    const ChapLine& l = chap_[n];
    std::string problem;
    if (l.account) {
      problem = accountProblem(*l.account);
    } else {
      auto words = host::pppdWords(l.text);
      if (!words) problem = "引号没有闭合";
      else if (!words->empty()) problem = "不是 l2tpd 或 pptpd 的账号";
    }
    if (!problem.empty()) return fmt::format("chap-secrets 第 {} 行: {}", n + 1, problem);
  }
  for (size_t n = 0; n < secrets_.size(); ++n) {
    const SecretsLine& l = secrets_[n];
    std::string problem;
    switch (l.kind) {
      case SecretsLine::Kind::Psk:
        problem = secretProblem(l.secret).value_or("");
        break;
      case SecretsLine::Kind::Eap:
        if (auto p = nameProblem(l.identity)) {
          problem = *p;
        } else {
          problem = secretProblem(l.secret).value_or("");
        }
        break;
      case SecretsLine::Kind::Other: {
        const std::string_view text = host::trimBlank(l.text);
        const bool comment = text.empty() || text.front() == '#';
        const bool key = !serverKey.empty() && l.selectors.empty() && l.type == "RSA" &&
                         l.secret == serverKey;
        if (!comment && !key) problem = "不是 PSK、EAP 账号或服务器私钥的一行";
        break;
      }
    }
    if (!problem.empty()) return fmt::format("ipsec.secrets 第 {} 行: {}", n + 1, problem);
  }
  return std::nullopt;
}

}  // namespace vpn
