#pragma once

// The file that -addserver on the hub hands the operator and -join reads on the new server:
// everything a member needs to reach the hub, in one readable text. It holds the member's
// private link key and RADIUS secret, so it is written 0600 and shown once. No I/O.

#include <optional>
#include <string>
#include <string_view>

#include "host/status.h"
#include "vpn/fleet/standby_record.h"

namespace vpn::fleet {

inline constexpr std::string_view kJoinFileMagic = "vpn-installer-fleet-join";
// 2: the member's IKEv2 certificate, issued by the hub's CA, may come with it.
// 3: a standby hub's file, with what it needs to follow the store and to take over; a
//    member's in a fleet with a standby hub, with that hub, or whose hub is a promoted
//    standby, with its address.
inline constexpr int kJoinFileVersion = 3;
// A member's file of a fleet without a standby stays version 2, for a member that runs an
// older program.
inline constexpr int kMemberJoinFileVersion = 2;

// What a standby hub takes beyond a member's: the hub's PostgreSQL major version (a streaming
// replica needs the same), the replica role's and the store role's passwords, the hub's own
// daemons' RADIUS secret (its FreeRADIUS answers them when the hub's does not), the CA's key
// and certificate and the hub's SSH key pair (to take over as hub), and the members (their peers and RADIUS
// clients).
struct StandbyPart {
  std::string pgMajor;
  std::string replicaPassword;
  std::string storePassword;
  std::string hubSecret;
  std::string caKeyPem;          // empty when the hub has no IKEv2 CA
  std::string caCertPem;         // its certificate, with the key
  std::string sshPrivateKeyPem;  // OpenSSH's format
  std::string membersText;       // the hub's members list as membersText writes it
};

// The fleet's first hub's address on the link; a standby promoted to hub keeps its own.
inline constexpr std::string_view kFirstHubAddress = "10.77.0.1";

struct JoinFile {
  std::string name;          // the member's name on the hub
  std::string hubEndpoint;   // where the hub's link listens: "ADDRESS:PORT"
  std::string hubAddress = std::string(kFirstHubAddress);  // the hub's on the link
  std::string hubPublicKey;  // the hub's WireGuard key
  std::string address;       // the member's link address
  std::string privateKey;    // the member's WireGuard key
  std::string secret;        // the member's RADIUS secret at the hub
  std::string psk;           // the fleet's L2TP key: one for every server
  std::string hubSshKey;     // the hub's public SSH key ("ssh-ed25519 BASE64")
  // With IKEv2: the name its certificate gives the member, what devices connect to; the
  // certificate and its key (PEM), which the hub's CA (PEM) signed. All empty without IKEv2.
  std::string ikev2Name;
  std::string ikev2CertPem;
  std::string ikev2KeyPem;
  std::string ikev2CaPem;

  // A standby hub's file: nullopt for a member's.
  std::optional<StandbyPart> standby;
  // The fleet's standby hub, which a member asks when the hub does not answer.
  std::optional<StandbyRecord> standbyHub;

  bool hasIkev2() const { return !ikev2Name.empty(); }
};

std::string joinFileText(const JoinFile& j);

// Fails, saying what is wrong, on anything but a whole file of this version.
host::Result<JoinFile> parseJoinFile(std::string_view text);

// A member's name: what -addserver and -removeserver accept. Empty when fine, else why not.
std::string memberNameProblem(std::string_view name);

// "ssh-ed25519 BASE64": the hub's public SSH key as an authorized_keys line can hold it.
bool isHubSshKey(std::string_view key);

// Whether `secret` is a member's RADIUS secret as the hub makes one: letters and digits, 16 or
// more, so that it stands in FreeRADIUS's and pppd's files as it is.
bool isMemberSecret(std::string_view secret);

// The link address of host `host` ("10.77.0.2"); whether `address` is a member's.
std::string linkAddress(int host);
bool isMemberLinkAddress(std::string_view address);

}  // namespace vpn::fleet
