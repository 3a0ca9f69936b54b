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
#include <utility>
#include <vector>

#include <sys/types.h>

#include "host/status.h"
#include "vpn/accounts/accounts.h"
#include "vpn/fleet/settings.h"
#include "vpn/fleet/store_rows.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/installation.h"

namespace vpn::move {

inline constexpr std::string_view kManifestName = "vpn-installer-export";
inline constexpr std::string_view kMagic = "vpn-installer-export";
// 2: a hub's store travels as rows of data, no longer as SQL.
inline constexpr int kVersion = 2;

// A file the server keeps, by its path, in the archive under that path without its leading
// "/": the names below are the paths that name those files where they are kept.
constexpr std::string_view archiveName(std::string_view path) {
  return path.substr(1);
}

inline constexpr std::string_view kChapSecretsName = archiveName(kChapSecretsPath);
inline constexpr std::string_view kIpsecSecretsName = archiveName(kIpsecSecretsPath);
inline constexpr std::string_view kServerCertName = archiveName(kIkev2ServerCertPath);
inline constexpr std::string_view kServerKeyName = archiveName(kIkev2ServerKeyPath);
inline constexpr std::string_view kCaCertName = archiveName(kIkev2CharonCaPath);
// A fleet's hub has these too: the main accounts' names, its members, its end of the link, its
// SSH key for the members and its CA's key; and its store's rows (not files: the import writes
// them into the store).
inline constexpr std::string_view kHubMainsName = archiveName(fleet::kHubMainsPath);
inline constexpr std::string_view kMembersName = archiveName(fleet::kMembersPath);
inline constexpr std::string_view kLinkName = archiveName(fleet::kLinkConfPath);
inline constexpr std::string_view kSshKeyName = archiveName(fleet::kHubSshKeyPath);
inline constexpr std::string_view kSshPublicKeyName = archiveName(fleet::kHubSshPublicKeyPath);
inline constexpr std::string_view kCaKeyName = archiveName(kIkev2CaKeyPath);
inline constexpr std::string_view kStorePeopleName = "store/radcheck";
inline constexpr std::string_view kStoreAccountingName = "store/radacct";
// Where version 1 kept the store, as SQL that the import ran: refused now.
inline constexpr std::string_view kOldStoreDumpName = "var/lib/freeradius/vpn-installer.sql";

// Which archives hold a file.
enum class Carried {
  Always,
  Ikev2,        // every server with IKEv2
  Hub,          // every hub
  HubOnceMade,  // a hub that has made it (its first member, its SSH key)
  HubIkev2,     // a hub with IKEv2, once made
  Store,        // a hub's store, as rows
};

// Every file an archive may hold beside the manifest, and the mode it is put back with (its
// folder's too). Nothing else is ever read from an archive.
struct CarriedFile {
  std::string_view name;
  Carried when;
  mode_t mode;     // as the installation writes it
  mode_t dirMode;  // its folder's, when the import makes it
};
inline constexpr CarriedFile kCarriedFiles[] = {
    {kChapSecretsName, Carried::Always, 0600, 0755},
    {kIpsecSecretsName, Carried::Always, 0600, 0755},
    {kServerCertName, Carried::Ikev2, 0644, 0755},
    {kServerKeyName, Carried::Ikev2, 0600, 0700},
    {kCaCertName, Carried::Ikev2, 0644, 0755},
    {kStorePeopleName, Carried::Store, 0600, 0700},
    {kStoreAccountingName, Carried::Store, 0600, 0700},
    {kHubMainsName, Carried::Hub, 0600, 0700},
    {kMembersName, Carried::HubOnceMade, 0600, 0700},
    {kLinkName, Carried::HubOnceMade, 0600, 0700},
    {kSshKeyName, Carried::HubOnceMade, 0600, 0700},
    {kSshPublicKeyName, Carried::HubOnceMade, 0644, 0700},
    {kCaKeyName, Carried::HubIkev2, 0600, 0700},
};
// The entry of `name`; nullptr for a name no archive holds.
const CarriedFile* carriedFile(std::string_view name);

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

// The accounts the file's two account files hold.
Accounts accountsOf(const MoveFile& m);

// The store's tables by their names in the archive.
std::vector<std::pair<const fleet::StoreTable*, std::string_view>> storeTables();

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
