#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "console/config_writes.h"
#include "host/status.h"
#include "vpn/ikev2/plan.h"
#include "vpn/install_answers.h"

namespace vpn {

// What became of the IKEv2 certificates in this run.
enum class Ikev2Certificates {
  Made,     // none were there
  Kept,     // still naming this address, with time left: devices need nothing new
  Renewed,  // a new address or near their end: every device must import the new CA
  Failed,   // none could be made; the failure is in the run's writes
};

// Keeps the certificates on disk while keepIkev2Credentials allows them for the plan's server
// name, or makes new ones, and
// writes the server's certificate, key and CA copy under /etc/ipsec.d and the client files
// under /root/vpn-clients, for the main account and in the folder of each of `people` that has
// one. Files that cannot be written are recorded in `writes`.
Ikev2Certificates installIkev2Files(const InstallAnswers& a, const Ikev2Plan& plan, time_t now,
                                    const std::vector<std::string>& people,
                                    console::ConfigWrites& writes);

// /root/vpn-clients/NAME: one person's own client files.
std::string personIkev2Dir(const std::string& name);

// The person's folder (0700): the server's CA and the three profiles with NAME as the user, for
// `serverAddress`. They hold no password.
void writePersonIkev2Files(const std::string& name, const std::string& serverAddress,
                           console::ConfigWrites& writes);

// The person's folder goes; one that is not there is no failure.
host::Status removePersonIkev2Files(const std::string& name);

}  // namespace vpn
