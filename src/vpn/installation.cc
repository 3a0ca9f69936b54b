#include "vpn/installation.h"

#include "host/files.h"
#include "vpn/accounts.h"

namespace vpn {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

template <class F>
void forEachLine(std::string_view text, F f) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    f(trimmed(text.substr(0, end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

// "<range>.1" -> "<range>"
std::optional<std::string> rangeOfServerSide(std::string_view address) {
  if (!address.ends_with(".1") || address.size() < 3) return std::nullopt;
  return std::string(address.substr(0, address.size() - 2));
}

}  // namespace

std::optional<std::string> l2tpRangeOf(std::string_view xl2tpdConf) {
  std::optional<std::string> range;
  forEachLine(xl2tpdConf, [&](std::string_view line) {
    if (range || !line.starts_with("local ip")) return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || trimmed(line.substr(8, eq - 8)) != "") return;
    range = rangeOfServerSide(trimmed(line.substr(eq + 1)));
  });
  return range;
}

std::optional<std::string> pptpRangeOf(std::string_view pptpdConf) {
  std::optional<std::string> range;
  forEachLine(pptpdConf, [&](std::string_view line) {
    if (range || !line.starts_with("localip") || line.size() < 8 || !isBlank(line[7])) return;
    range = rangeOfServerSide(trimmed(line.substr(7)));
  });
  return range;
}

std::optional<std::string> leftidOf(std::string_view ipsecConf, std::string_view conn) {
  bool inside = false, found = false;
  std::optional<std::string> leftid;
  const std::string header = "conn " + std::string(conn);
  size_t start = 0;
  while (start < ipsecConf.size()) {
    size_t end = ipsecConf.find('\n', start);
    std::string_view raw = ipsecConf.substr(start, end - start);
    start = end == std::string_view::npos ? ipsecConf.size() : end + 1;
    std::string_view line = trimmed(raw);
    if (!raw.empty() && !isBlank(raw.front())) {  // a section starts at the left margin
      inside = line == header;
      found = found || inside;
      continue;
    }
    if (inside && line.starts_with("leftid=")) leftid = std::string(line.substr(7));
  }
  if (!found) return std::nullopt;
  return leftid.value_or("");
}

std::string pskOf(std::string_view ipsecSecrets) {
  auto psk = Accounts::read("", ipsecSecrets).psk();
  return psk.value_or("");
}

host::Result<Installation> readInstallation() {
  Installation in;
  auto read = [](const char* path) { return host::readFile(path); };
  auto xl2tpd = read(kXl2tpdConfPath);
  if (xl2tpd.failed()) return host::Result<Installation>::failure(xl2tpd.error());
  auto pptpd = read(kPptpdConfPath);
  if (pptpd.failed()) return host::Result<Installation>::failure(pptpd.error());
  auto ipsecConf = read(kIpsecConfPath);
  if (ipsecConf.failed()) return host::Result<Installation>::failure(ipsecConf.error());
  auto secrets = read(kIpsecSecretsPath);
  if (secrets.failed()) return host::Result<Installation>::failure(secrets.error());
  auto chap = read(kChapSecretsPath);
  if (chap.failed()) return host::Result<Installation>::failure(chap.error());
  auto l2tp = l2tpRangeOf(*xl2tpd);
  if (!l2tp)
    return host::Result<Installation>::failure(std::string(kXl2tpdConfPath) + ": no local ip");
  auto pptp = pptpRangeOf(*pptpd);
  if (!pptp)
    return host::Result<Installation>::failure(std::string(kPptpdConfPath) + ": no localip");
  auto server = leftidOf(*ipsecConf, "L2TP-PSK");
  if (!server) {
    return host::Result<Installation>::failure(std::string(kIpsecConfPath) + ": no conn L2TP-PSK");
  }
  in.l2tpRange = *l2tp;
  in.pptpRange = *pptp;
  in.serverAddress = *server;
  in.psk = pskOf(*secrets);
  if (auto ikev2 = leftidOf(*ipsecConf, "IKEv2-EAP")) {
    in.ikev2 = true;
    in.ikev2Server = *ikev2;
  }
  in.chapSecrets = std::move(chap).value();
  in.ipsecSecrets = std::move(secrets).value();
  return in;
}

PreviousRanges installedRanges() {
  PreviousRanges before;
  if (auto text = host::readFile(kXl2tpdConfPath); text.succeeded()) {
    before.l2tp = l2tpRangeOf(*text).value_or("");
  }
  if (auto text = host::readFile(kPptpdConfPath); text.succeeded()) {
    before.pptp = pptpRangeOf(*text).value_or("");
  }
  return before;
}

}  // namespace vpn
