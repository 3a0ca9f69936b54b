#pragma once

// The file that -export writes and -import reads: everything a new server needs to serve the
// same people. It is a tar archive of named files, which `tar -tvf` lists and `tar -xf`
// unpacks: a manifest (kManifestName) with the installation's answers, the choices of its flags
// and the SHA-256 of every other file, then the files as they were on the old server under
// their own paths (etc/ppp/chap-secrets, etc/ipsec.secrets, the IKEv2 certificates). The
// manifest is a readable text; this file turns it into values and back. No I/O.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"

namespace vpn::move {

inline constexpr std::string_view kManifestName = "vpn-installer-export";
inline constexpr std::string_view kMagic = "vpn-installer-export";
// 2: a hub's store travels as rows of data, no longer as SQL.
inline constexpr int kVersion = 2;

// The files an archive may hold beside the manifest, by their name in it: the path they are
// restored to without its leading "/". Nothing else is ever read from an archive.
inline constexpr std::string_view kChapSecretsName = "etc/ppp/chap-secrets";
inline constexpr std::string_view kIpsecSecretsName = "etc/ipsec.secrets";
inline constexpr std::string_view kServerCertName = "etc/ipsec.d/certs/vpn-server.crt";
inline constexpr std::string_view kServerKeyName = "etc/ipsec.d/private/vpn-server.key";
inline constexpr std::string_view kCaCertName = "etc/ipsec.d/cacerts/vpn-ca.crt";
// A fleet's hub has these too: its store's rows (not files: the import writes them into the
// store), the main accounts' names, its members, its end of the link, its SSH key for the
// members and its CA's key.
inline constexpr std::string_view kStorePeopleName = "store/radcheck";
inline constexpr std::string_view kStoreAccountingName = "store/radacct";
inline constexpr std::string_view kHubMainsName = "etc/vpn-installer/hub-main-accounts";
inline constexpr std::string_view kMembersName = "etc/vpn-installer/fleet-members";
inline constexpr std::string_view kLinkName = "etc/wireguard/wg-fleet.conf";
inline constexpr std::string_view kSshKeyName = "etc/vpn-installer/fleet-ssh-key";
inline constexpr std::string_view kSshPublicKeyName = "etc/vpn-installer/fleet-ssh-key.pub";
inline constexpr std::string_view kCaKeyName = "etc/ipsec.d/private/vpn-ca.key";
// Where version 1 kept the store, as SQL that the import ran: refused now.
inline constexpr std::string_view kOldStoreDumpName = "var/lib/freeradius/vpn-installer.sql";
// The hub's files that it has only once it has members (or IKEv2).
inline constexpr std::string_view kHubOptionalFiles[] = {kMembersName, kLinkName, kSshKeyName,
                                                         kSshPublicKeyName, kCaKeyName};

struct MoveFile {
  bool hub = false;  // the fleet's hub: its people are in the store the file holds
  // The dialogue's answers but the passwords and the PSK, which are the files' own.
  std::string l2tpRange, l2tpPort, l2tpUser;
  std::string pptpRange, pptpPort, pptpUser;
  bool ikev2 = false;
  std::string ikev2Id;     // what the server certificate names (-name's, or the old address)
  bool named = false;      // ikev2Id is the DNS name the operator gave with -name
  std::vector<std::string> dns;
  std::string divertPort;  // -out's port; empty when the old server diverted nothing
  std::vector<std::string> folders;  // the people with a folder of IKEv2 client files
  std::map<std::string, std::string> files;  // by name in the archive, their bytes
};

// The names every archive of `m` must hold beside the manifest.
std::vector<std::string> requiredFiles(const MoveFile& m);
// Whether an archive of `m` may hold `name` beside them.
bool optionalFile(const MoveFile& m, std::string_view name);

// The manifest of `m`, with the SHA-256 of each of its files.
std::string manifestText(const MoveFile& m);

// The manifest read back, its files not yet filled in: fails, saying what is wrong, on
// anything that is not a whole manifest of a version this program knows. `checksums` gets
// each file's name and SHA-256 as the manifest gives them.
host::Result<MoveFile> parseManifest(std::string_view text,
                                     std::map<std::string, std::string>& checksums);

}  // namespace vpn::move
