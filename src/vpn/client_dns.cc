#include "vpn/client_dns.h"

#include "host/text.h"

namespace vpn {

DnsServers defaultDnsServers() {
  return {"8.8.8.8", "114.114.114.114"};
}

std::optional<DnsServers> parseDnsServers(std::string_view text) {
  DnsServers servers;
  for (;;) {
    const size_t comma = text.find(',');
    const std::string_view address = text.substr(0, comma);
    if (!host::isDottedOctets(address, 4) || servers.size() == 2) return std::nullopt;
    servers.emplace_back(address);
    if (comma == std::string_view::npos) return servers;
    text.remove_prefix(comma + 1);
  }
}

DnsServers msDnsOf(std::string_view pppOptions) {
  DnsServers servers;
  for (std::string_view line : host::lines(pppOptions)) {
    const auto words = host::words(line);
    if (words.size() >= 2 && words[0] == "ms-dns" && host::isDottedOctets(words[1], 4) &&
        servers.size() < 2) {
      servers.emplace_back(words[1]);
    }
  }
  return servers;
}

std::string msDnsLines(const DnsServers& servers) {
  std::string out;
  for (const std::string& s : servers) out += "ms-dns " + s + "\n";
  return out;
}

std::string commaList(const DnsServers& servers) {
  std::string out;
  for (const std::string& s : servers) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace vpn
