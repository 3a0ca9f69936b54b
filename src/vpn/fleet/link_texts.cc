/*
 * Composes the texts that tie the fleet's servers together (WireGuard link files, the SSH key
 * line, the hosts line, systemd units) and reads single values back out of a link file. The
 * callers do the reading and writing of files, and nothing is kept between calls. The readers go
 * through valueOf, which takes the first line with a given key, so the order of sections that the
 * writers choose is part of the contract. The two functions that edit a system file drop the
 * earlier line and append the new one, so a repeated run still leaves one.
 */
#include "vpn/fleet/link_texts.h"

#include <algorithm>

#include <fmt/format.h>

#include "host/text.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {
namespace {

// WireGuard's usual interval: short enough for any NAT's UDP timeout.
constexpr int kKeepaliveSeconds = 25;

// Ignores sections: the first match in the file wins, and a file without the key gives an empty
// string. The line is split at its first '=' only, since a base64 key may itself end in one:
// "PrivateKey = abc=" gives "abc=".
std::string valueOf(std::string_view conf, std::string_view key) {
  for (std::string_view line : host::lines(conf)) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || host::trimBlank(line.substr(0, eq)) != key) continue;
    return std::string(host::trimBlank(line.substr(eq + 1)));
  }
  return "";
}

}  // namespace

std::string hubLinkConf(std::string_view privateKey, const std::vector<Member>& members,
                        std::string_view address) {
  std::string out = fmt::format(
      "# The fleet's link, the hub's end: RADIUS between the servers travels only in here.\n"
      "[Interface]\n"
      "Address = {}/24\n"
      "ListenPort = {}\n"
      "PrivateKey = {}\n",
      address, kLinkPort, privateKey);
  // No Endpoint here: WireGuard learns a member's address from the packets the member sends, so
  // the member has to speak first and keep its NAT mapping alive. The /32 ties each key to one
  // link address, as packets from another source address are dropped.
  for (const Member& m : members) {
    out += fmt::format("\n[Peer]\n# {}\nPublicKey = {}\nAllowedIPs = {}/32\n", m.name, m.publicKey,
                       m.address);
  }
  return out;
}

namespace {

std::string hubPeer(const JoinFile& j) {
  return fmt::format(
      "\n[Peer]\n"
      "# the hub\n"
      "PublicKey = {}\n"
      "Endpoint = {}\n"
      "AllowedIPs = {}/32\n"
      "PersistentKeepalive = {}\n",
      j.hubPublicKey, j.hubEndpoint, j.hubAddress, kKeepaliveSeconds);
}

}  // namespace

std::string memberLinkConf(const JoinFile& j) {
  std::string out = fmt::format(
      "# The fleet's link to the hub: RADIUS between the servers travels only in here.\n"
      "[Interface]\n"
      "Address = {}/24\n"
      "PrivateKey = {}\n",
      j.address, j.privateKey);
  // The hub's peer goes before the standby's, because linkEndpointHost reads the first Endpoint of
  // the file.
  out += hubPeer(j);
  // The standby answers when the hub does not: a peer of its own, never through the hub.
  if (const auto& s = j.standbyHub) {
    // The standby's endpoint is a host alone and gets kLinkPort here, while hubEndpoint already
    // carries its port.
    out += fmt::format(
        "\n[Peer]\n"
        "# the standby hub {}\n"
        "PublicKey = {}\n"
        "Endpoint = {}:{}\n"
        "AllowedIPs = {}/32\n"
        "PersistentKeepalive = {}\n",
        s->name, s->publicKey, s->endpoint, kLinkPort, s->address, kKeepaliveSeconds);
  }
  return out;
}

std::string standbyLinkConf(const JoinFile& j, const std::vector<Member>& members) {
  std::string out = fmt::format(
      "# The fleet's link, the standby hub's end: to the hub, and from every member.\n"
      "[Interface]\n"
      "Address = {}/24\n"
      "ListenPort = {}\n"
      "PrivateKey = {}\n",
      j.address, kLinkPort, j.privateKey);
  out += hubPeer(j);
  for (const Member& m : members) {
    // The standby is itself on the list of members, and its own key makes no peer.
    if (m.name == j.name) continue;
    out += fmt::format("\n[Peer]\n# {}\nPublicKey = {}\nAllowedIPs = {}/32\n", m.name,
                       m.publicKey, m.address);
  }
  return out;
}

std::string linkInterfaceAddress(std::string_view conf) {
  std::string address = valueOf(conf, "Address");
  // "Address = x/24" gives "x"; without a slash, find returns npos and the whole value stays.
  address = address.substr(0, address.find('/'));
  // A value that isMemberLinkAddress refuses falls back to the first hub's address, so callers get
  // an address even where the file names none.
  return isMemberLinkAddress(address) ? address : std::string(kFirstHubAddress);
}

std::string linkPrivateKey(std::string_view conf) {
  return valueOf(conf, "PrivateKey");
}

std::string linkEndpointHost(std::string_view conf) {
  const std::string endpoint = valueOf(conf, "Endpoint");
  // Cut at the last colon, so a bracketed IPv6 host keeps its own: "[::1]:1234" gives "[::1]". An
  // empty value stays empty.
  return endpoint.substr(0, endpoint.rfind(':'));
}

std::string hubKeyLine(const JoinFile& j) {
  // sshd takes the from= list with commas and no spaces. The forced command runs whatever the
  // client asks for, so the key opens no shell.
  const std::string from = j.hubAddress + (j.standbyHub ? "," + j.standbyHub->address : "");
  return fmt::format("restrict,from=\"{}\",command=\"{} -endsessions\" {} {}\n", from,
                     kProgramCopyPath, j.hubSshKey, kHubSshKeyComment);
}

std::string withHubKeyLine(std::string_view authorizedKeys, std::string_view line) {
  std::string out;
  for (std::string_view l : host::lines(authorizedKeys)) {
    // The hub's line is known by its trailing comment, not by its key, so a line with an older key
    // goes too. The leading space keeps a longer word that merely ends the same way from matching.
    if (l.ends_with(std::string(" ") + std::string(kHubSshKeyComment))) continue;
    out += std::string(l) + "\n";
  }
  return out + std::string(line);
}

std::string withHubHostLine(std::string_view hosts, std::string_view hubAddress) {
  std::string out;
  for (std::string_view l : host::lines(hosts)) {
    // Only names before '#' count, so a line that mentions the hub's name in a comment is kept. A
    // line that gives the name among others is dropped whole.
    const auto w = host::words(l.substr(0, l.find('#')));
    if (std::find(w.begin(), w.end(), kHubHostName) != w.end()) continue;
    out += std::string(l) + "\n";
  }
  return out + fmt::format("{}\t{}\t# vpn-installer: 集群中心的链路地址\n", hubAddress,
                           kHubHostName);
}

std::string renewalServiceUnit(std::string_view program) {
  // Wants, not Requires: the renewal is still tried when the link's unit fails to start.
  return fmt::format(
      "[Unit]\n"
      "Description=vpn-installer: renew the fleet members' IKEv2 certificates\n"
      "Wants={0}.service\n"
      "After={0}.service network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n"
      "ExecStart={1} -renewservers\n",
      kLinkUnit, program);
}

std::string renewalTimerUnit() {
  return "[Unit]\n"
         "Description=vpn-installer: renew the fleet members' IKEv2 certificates every day\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=daily\n"
         "RandomizedDelaySec=1h\n"
         "Persistent=true\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

std::string radiusAfterLinkDropIn(std::string_view fence) {
  std::string out = fmt::format(
      "# FreeRADIUS listens on the hub's end of the fleet's link: the link comes up first.\n"
      "[Unit]\n"
      "Wants={0}.service\n"
      "After={0}.service\n",
      kLinkUnit);
  // Without a fence the drop-in only orders the start. With one, a nonzero exit of ExecStartPre
  // keeps FreeRADIUS from starting.
  if (!fence.empty()) {
    out += fmt::format(
        "\n# A hub whose standby was promoted decides no login again. As root (+): the unit runs\n"
        "# as freerad.\n"
        "[Service]\n"
        "ExecStartPre=+{} -fence\n",
        fence);
  }
  return out;
}

std::string fenceServiceUnit(std::string_view program) {
  return fmt::format(
      "[Unit]\n"
      "Description=vpn-installer: stop deciding logins once the standby hub was promoted\n"
      "After={0}.service\n"
      "\n"
      "[Service]\n"
      "Type=oneshot\n"
      "ExecStart={1} -fence\n"
      "# 1: this hub was replaced, and said so.\n"
      "SuccessExitStatus=1\n",
      kLinkUnit, program);
}

std::string fenceTimerUnit() {
  // OnUnitActiveSec counts from the service's last run, so OnBootSec is needed for the first.
  // AccuracySec is set because systemd's default of a minute could delay a 30 s timer past its own
  // interval.
  return "[Unit]\n"
         "Description=vpn-installer: ask every half minute whether the standby hub was promoted\n"
         "\n"
         "[Timer]\n"
         "OnBootSec=30s\n"
         "OnUnitActiveSec=30s\n"
         "AccuracySec=1s\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

// Opens with a blank line and its own [Peer], since setUpHubLink appends it to a finished
// hubLinkConf. It has no Endpoint, so the old hub has to make contact first.
std::string retiredHubPeer(const StandbyRecord& old) {
  return fmt::format("\n[Peer]\n# the hub this one replaced: only its fence's question comes\n"
                     "PublicKey = {}\nAllowedIPs = {}/32\n",
                     old.publicKey, old.address);
}

}  // namespace vpn::fleet
