#include "vpn/fleet/standby_record.h"

#include <fmt/format.h>

#include "host/probes.h"
#include "host/text.h"
#include "host/wireguard_keys.h"
#include "vpn/fleet/join_file.h"

namespace vpn::fleet {

std::string standbyRecordLine(const StandbyRecord& s) {
  return fmt::format("{} {} {} {}", s.name, s.address, s.endpoint, s.publicKey);
}

std::optional<StandbyRecord> parseStandbyRecordLine(std::string_view line) {
  // Each word goes into the link's configuration as it stands.
  const auto w = host::words(host::trimBlank(line));
  if (w.size() != 4 || !memberNameProblem(w[0]).empty() || (w[1] != kFirstHubAddress && !isMemberLinkAddress(w[1])) ||
      !host::isIpv4OrDnsName(w[2]) || host::wireguardPublicKey(w[3]).failed()) {
    return std::nullopt;
  }
  return StandbyRecord{std::string(w[0]), std::string(w[1]), std::string(w[2]), std::string(w[3])};
}

std::string standbyRecordText(const StandbyRecord& s) {
  return fmt::format(
      "# 备用中心: 名字 链路地址 成员连接它的地址 WireGuard公钥 (由 vpn-installer 维护)\n{}\n",
      standbyRecordLine(s));
}

std::optional<StandbyRecord> parseStandbyRecord(std::string_view text) {
  for (std::string_view line : host::lines(text)) {
    line = host::trimBlank(line);
    if (line.empty() || line.front() == '#') continue;
    return parseStandbyRecordLine(line);
  }
  return std::nullopt;
}

}  // namespace vpn::fleet
