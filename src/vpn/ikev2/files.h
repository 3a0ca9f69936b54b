#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "console/config_writes.h"
#include "host/status.h"
#include "vpn/ikev2/certificates.h"
#include "vpn/ikev2/plan.h"
#include "vpn/install_answers.h"

namespace vpn {

// What became of the IKEv2 certificates in this run.
enum class Ikev2Certificates {
  Made,      // none were there
  Kept,      // still naming this address, with time left: devices need nothing new
  Reissued,  // a new server certificate from the CA that devices have: they need no new CA
  Renewed,   // a new address or near their end: every device must import the new CA
  Failed,    // none could be made; the failure is in the run's writes
};

// Another server of the fleet, which a person's profiles name in files of their own beside
// this server's (otherServerFileName): the same CA proves it.
struct Ikev2OtherServer {
  std::string name;     // the member's name on the hub
  std::string address;  // what its certificate names and devices connect to
};

// Whether the CA's private key outlives the run. A single server drops it, so that the CA that
// devices trust signs nothing more; a fleet's hub keeps it (kIkev2CaKeyPath, 0600) to sign
// each member's certificate and to renew its own without a new CA.
enum class Ikev2CaKey { Dropped, Kept };

struct Ikev2FilesPlan {
  std::vector<std::string> people;        // the folders that follow the certificates
  std::vector<Ikev2OtherServer> others;   // the fleet's other servers
  Ikev2CaKey caKey = Ikev2CaKey::Dropped;
};

// Keeps the certificates on disk while keepIkev2Credentials allows them for the plan's server
// name (on a hub: while the kept key is the CA's, else the CA is new; one near its end or for
// another address is issued again by the same CA), or makes new ones, and writes the server's
// certificate, key and CA copy under /etc/ipsec.d and the client files under /root/vpn-clients,
// for the main account and in the folder of each of `files.people` that has one. Files that
// cannot be written are recorded in `writes`.
Ikev2Certificates installIkev2Files(const InstallAnswers& a, const Ikev2Plan& plan, time_t now,
                                    const Ikev2FilesPlan& files, console::ConfigWrites& writes);

// A fleet member's server files, with the certificate the hub's CA issued for it. Its people
// are the hub's, and so are their client files: none are written here.
void installMemberIkev2Files(const Ikev2Credentials& credentials, console::ConfigWrites& writes);

// The hub's CA with its key; nullopt when either cannot be read or they are no pair.
std::optional<Ikev2Authority> keptAuthority();

// /root/vpn-clients/NAME: one person's own client files.
std::string personIkev2Dir(const std::string& name);

// The person's folder (0700): the server's CA and the three profiles with NAME as the user, for
// `serverAddress` and, each in files of its own, for `others`. They hold no password.
void writePersonIkev2Files(const std::string& name, const std::string& serverAddress,
                           const std::vector<Ikev2OtherServer>& others,
                           console::ConfigWrites& writes);

// The profiles of one other server in the main folder (for the user its own profile names)
// and every person's folder: what the hub writes when a member is added and takes away when
// it is removed.
void writeOtherServerFiles(const Ikev2OtherServer& server, console::ConfigWrites& writes);
host::Status removeOtherServerFiles(std::string_view server);

// The person's folder goes; one that is not there is no failure.
host::Status removePersonIkev2Files(const std::string& name);

}  // namespace vpn
