#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/config_writes.h"
#include "vpn/fleet/place.h"
#include "vpn/install_answers.h"

namespace vpn {

struct InstallOptions {
  bool ikev2 = false;      // also IKEv2 for the built-in clients of phones and laptops
  std::string serverName;  // the server's DNS name for IKEv2; empty: its address
  // The DNS servers for every protocol's clients; empty: those of the installation there is, or
  // the defaults.
  std::vector<std::string> dns;
  // Where this server stands once installed: alone, the fleet's hub, or a member.
  fleet::Place place;
  // The dialogue's answers given, not asked (an import): the address is still looked up.
  std::optional<InstallAnswers> answers;
};

// What the diversion rules need of the installation: the client ranges to divert.
struct InstalledRanges {
  std::string l2tpRange;
  std::optional<std::string> ikev2Pool;  // while IKEv2 is set up
};

// The whole installation, from the first question to the closing block. Files that could not
// be written are recorded in `writes`.
InstalledRanges installVPN(const InstallOptions& options, console::ConfigWrites& writes);

}  // namespace vpn
