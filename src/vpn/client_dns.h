#pragma once

// The DNS servers that every protocol hands its clients: PPP's ms-dns for L2TP and PPTP, and
// IKEv2's configuration payload (rightdns). The operator's -dns, else what the installed
// files hand out now, else these. No I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vpn {

using DnsServers = std::vector<std::string>;

// Google's for most of the world, 114DNS for clients in China.
DnsServers defaultDnsServers();

// "IP" or "IP,IP": one or two IPv4 addresses, as -dns takes them; nullopt for anything else.
// Windows asks for no more than two.
std::optional<DnsServers> parseDnsServers(std::string_view text);

// The servers of the first two "ms-dns" lines with an IPv4 address in a pppd options file, in
// order; empty without any.
DnsServers msDnsOf(std::string_view pppOptions);

// "ms-dns IP" lines, for pppd's options.
std::string msDnsLines(const DnsServers& servers);
// "IP,IP", for strongSwan's rightdns.
std::string commaList(const DnsServers& servers);

}  // namespace vpn
