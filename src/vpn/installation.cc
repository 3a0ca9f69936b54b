#include "vpn/installation.h"

#include "host/files.h"
#include "host/text.h"
#include "vpn/accounts/accounts.h"
#include "vpn/connection_names.h"

namespace vpn {
namespace {

template <class F>
void forEachLine(std::string_view text, F f) {
  for (std::string_view line : host::lines(text)) f(host::trimBlank(line));
}

// "<range>.1" -> "<range>"
std::optional<std::string> rangeOfServerSide(std::string_view address) {
  const std::string end = "." + std::to_string(kServerHost);
  if (!address.ends_with(end) || address.size() <= end.size()) return std::nullopt;
  return std::string(address.substr(0, address.size() - end.size()));
}

// The value of the first "KEY = VALUE" line of xl2tpd.conf.
std::optional<std::string> xl2tpdValue(std::string_view xl2tpdConf, std::string_view key) {
  std::optional<std::string> value;
  forEachLine(xl2tpdConf, [&](std::string_view line) {
    if (value || !line.starts_with(key)) return;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos ||
        !host::trimBlank(line.substr(key.size(), eq - key.size())).empty()) {
      return;
    }
    value = std::string(host::trimBlank(line.substr(eq + 1)));
  });
  return value;
}

}  // namespace

std::optional<std::string> l2tpRangeOf(std::string_view xl2tpdConf) {
  const auto local = xl2tpdValue(xl2tpdConf, "local ip");
  return local ? rangeOfServerSide(*local) : std::nullopt;
}

std::optional<std::string> l2tpPortOf(std::string_view xl2tpdConf) {
  return xl2tpdValue(xl2tpdConf, "port");
}

std::optional<std::string> pptpRangeOf(std::string_view pptpdConf) {
  std::optional<std::string> range;
  forEachLine(pptpdConf, [&](std::string_view line) {
    if (range || !line.starts_with("localip") || line.size() < 8 || !host::isBlank(line[7])) {
      return;
    }
    range = rangeOfServerSide(host::trimBlank(line.substr(7)));
  });
  return range;
}

std::optional<std::string> connOption(std::string_view ipsecConf, std::string_view conn,
                                      std::string_view key) {
  bool inside = false, found = false;
  std::optional<std::string> value;
  const std::string header = "conn " + std::string(conn);
  const std::string prefix = std::string(key) + "=";
  for (std::string_view raw : host::lines(ipsecConf)) {
    std::string_view line = host::trimBlank(raw);
    if (!raw.empty() && !host::isBlank(raw.front())) {  // a section starts at the left margin
      inside = line == header;
      found = found || inside;
      continue;
    }
    if (inside && line.starts_with(prefix)) value = std::string(line.substr(prefix.size()));
  }
  if (!found) return std::nullopt;
  return value.value_or("");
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
  // The ranges go into chap-secrets again: only what the dialogue would take.
  auto l2tp = l2tpRangeOf(*xl2tpd);
  if (!l2tp || !isRange(*l2tp)) {
    return host::Result<Installation>::failure(std::string(kXl2tpdConfPath) + ": no local ip");
  }
  auto pptp = pptpRangeOf(*pptpd);
  if (!pptp || !isRange(*pptp)) {
    return host::Result<Installation>::failure(std::string(kPptpdConfPath) + ": no localip");
  }
  auto server = connOption(*ipsecConf, kL2tpConnName, "leftid");
  if (!server) {
    return host::Result<Installation>::failure(std::string(kIpsecConfPath) + ": no conn " +
                                               std::string(kL2tpConnName));
  }
  in.ranges = {*l2tp, *pptp};
  in.serverAddress = *server;
  in.psk = pskOf(*secrets);
  if (auto ikev2 = connOption(*ipsecConf, kIkev2ConnName, "leftid")) {
    const std::string network =
        connOption(*ipsecConf, kIkev2ConnName, "rightsourceip").value_or("");
    in.ikev2 = {.enabled = true,
                .pool = rangeOfNetwork(network).value_or(network),
                .serverId = *ikev2,
                .serverAddress = *server,
                .viaRadius = connOption(*ipsecConf, kIkev2ConnName, "rightauth") == "eap-radius"};
  }
  in.chapSecrets = std::move(chap).value();
  in.ipsecSecrets = std::move(secrets).value();
  return in;
}

DnsServers installedDns() {
  return msDnsOf(host::readFile(kOptionsXl2tpdPath).valueOr(""));
}

ClientRanges installedRanges() {
  ClientRanges before;
  if (auto text = host::readFile(kXl2tpdConfPath); text.succeeded()) {
    before.l2tp = l2tpRangeOf(*text).value_or("");
  }
  if (auto text = host::readFile(kPptpdConfPath); text.succeeded()) {
    before.pptp = pptpRangeOf(*text).value_or("");
  }
  return before;
}

}  // namespace vpn
