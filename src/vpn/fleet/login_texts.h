#pragma once

// What a server's own daemons need to log people in through the fleet's RADIUS server: pppd's
// radius plugin (for xl2tpd and pptpd) and strongSwan's eap-radius (for IKEv2). No I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vpn::fleet {

// The RADIUS servers that a server's daemons ask: the hub's address (loopback on the hub
// itself, the hub's end of the link on a member), then the others in the order they are
// asked when it does not answer (a standby hub), and this server's secret at each.
struct RadiusLogins {
  std::string address;
  std::string secret;
  std::vector<std::string> others = {};

  std::vector<std::string> servers() const;
};

// How long a daemon waits for a server before it asks the next, and how often it sends: a
// login waits this long for each server that is gone before one answers. With one server the
// daemon waits longer, through a restart of the hub's store: there is nobody else to ask.
struct RadiusPatience {
  int timeoutSeconds;
  int sends;
};
RadiusPatience pppPatience(const RadiusLogins& r);

// pppd's radiusclient configuration for the daemon that calls itself `nas` (NAS-Identifier);
// the files it names are in `dir`. One for each daemon: without its own nas_identifier, the
// plugin puts this server's address in every request, looked up by the host name, and a
// server whose host name does not resolve (as cloud images and hand-made servers may have it)
// refuses every login.
std::string pppRadiusConf(const RadiusLogins& r, std::string_view dir, std::string_view nas);
// Its name in `dir`: "radiusclient-l2tp.conf".
std::string pppRadiusConfName(std::string_view nas);
// pppd's "servers" file (0600): the secret for the RADIUS server.
std::string pppRadiusServers(const RadiusLogins& r);
// pppd's dictionary: the attributes it sends and reads, with Microsoft's for MS-CHAPv2 and
// MPPE, in the types the plugin knows.
std::string pppRadiusDictionary();
// The lines that have one daemon's pppd ask RADIUS with its own configuration.
std::string pppRadiusOptions(std::string_view dir, std::string_view nas);
// Where charon takes Disconnect-Requests (RFC 5176) from the hub, which ends a person's IKE SAs
// when the person is removed or re-keyed: the address it listens on and the secret.
struct DisconnectListener {
  std::string address;
  std::string secret;
};

// charon's eap-radius settings (0600: it holds the secret), with accounting, and with a
// Disconnect-Request listener when `dae` is given.
std::string charonRadiusConf(const RadiusLogins& r,
                             const std::optional<DisconnectListener>& dae = std::nullopt);

}  // namespace vpn::fleet
