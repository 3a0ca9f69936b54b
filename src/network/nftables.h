#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/config_writes.h"

namespace network {

inline constexpr const char* kRulesetPath = "/etc/nftables.conf";

// The whole /etc/nftables.conf: accept everything but L2TP that did not come through IPsec,
// and masquerade what leaves through the egress interface. The L2TP drop comes first: after
// the conntrack accept it would miss a live session whose SA went away, which then goes on
// in clear. The interface is matched by name
// per packet: at boot the file loads before the NIC exists. Values go in exactly as given;
// nft itself rejects malformed ones when loading.
//
// With an IKEv2 pool, the forward chain first lowers the MSS of TCP handshakes to and from the
// pool to what fits in ESP in UDP: phones and Windows see a 1500-byte tunnel, and full-size
// segments would not fit once encapsulated. The pool leaves through the same masquerade.
// On a server of a fleet: the RADIUS ports it serves (`closedPorts`, as nft writes a set) take
// packets from loopback and the link only, and nothing for the link's addresses leaves by
// another interface, not even while the link is down. The link is the servers' own: nothing
// is forwarded into it or out of it, and its addresses take nothing that came another way, so
// a VPN user's packets never enter it. Only root's daemons send to the fleet's RADIUS ports
// (`rootOnlyPorts`): pppd's requests carry no Message-Authenticator, so anyone else who could
// send one would learn, with no secret, whether a password is right.
struct FleetFirewall {
  std::string linkInterface;
  std::string linkSubnet;     // "10.77.0.0/24"
  std::string closedPorts;    // "1812-1815"
  std::string rootOnlyPorts;  // "1812-1815, 3799"
};

std::string nftablesRuleset(std::string_view l2tpPort, std::string_view pptpPort,
                            std::string_view l2tpRange, std::string_view pptpRange,
                            std::string_view egressInterface,
                            const std::optional<std::string>& ikev2Pool = std::nullopt,
                            const std::optional<FleetFirewall>& fleet = std::nullopt);

// The PPTP port of a ruleset that nftablesRuleset wrote, the last of the ports its input chain
// opens ("udp dport {500,4500,L2TP,PPTP} accept"); nullopt for any other text.
std::optional<std::string> pptpPortOf(std::string_view ruleset);

// The forward rules an IKEv2 pool adds.
std::string ikev2ForwardRules(std::string_view pool);

// The word after "dev" on the first line of `ip route get`; "" when there is none.
std::string egressInterfaceFrom(std::string_view routeGetOutput);

// Backs up the host's ruleset once, writes ours and has systemd load it now and at boot. A
// ruleset that cannot be written is recorded in `writes`; the tools show their own failures.
void setupNftables(const std::string& l2tpPort, const std::string& pptpPort,
                   const std::string& l2tpRange, const std::string& pptpRange,
                   const std::optional<std::string>& ikev2Pool,
                   const std::optional<FleetFirewall>& fleet, console::ConfigWrites& writes);

}  // namespace network
