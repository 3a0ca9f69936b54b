#pragma once

#include <ctime>

#include "console/config_writes.h"
#include "vpn/install_answers.h"

namespace vpn {

// What became of the IKEv2 certificates in this run.
enum class Ikev2Certificates {
  Made,     // none were there
  Kept,     // still naming this address, with time left: devices need nothing new
  Renewed,  // a new address or near their end: every device must import the new CA
  Failed,   // none could be made; the failure is in the run's writes
};

// Keeps the certificates on disk while keepIkev2Credentials allows it, or makes new ones, and
// writes the server's certificate, key and CA copy under /etc/ipsec.d and the client files
// under /root/vpn-clients. Files that cannot be written are recorded in `writes`.
Ikev2Certificates installIkev2Files(const InstallAnswers& a, time_t now,
                                    console::ConfigWrites& writes);

}  // namespace vpn
