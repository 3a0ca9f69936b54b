#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vpn {

struct PackageCommands {
  std::string updateCommand;
  std::string installCommand;  // the package names are appended to it
  std::string packages;        // the names, separated by single spaces, ppp left out
  std::string ikev2Packages;   // what IKEv2 needs beyond them; empty where nothing is known
  std::string hubPackages;     // what the fleet's hub needs; empty where it is not supported
};

// The package manager's command lines for an os-release ID; nullopt when the ID is not one
// we know (the match is exact, letter case included).
std::optional<PackageCommands> packageCommandsFor(std::string_view id);

// The whole install command line: the install command and every package we need, with the
// IKEv2 packages last when asked for.
std::string installLine(const PackageCommands& commands, bool ikev2 = false, bool hub = false);

// Installs the VPN packages, and the hub's with `hub`. Ends the process with status 1 on an
// unknown distribution, a hub where it is not supported, or a failed installation; a failed
// update only warns. `versionId` makes no difference.
void installDependencies(const std::string& id, const std::string& versionId, bool ikev2,
                         bool hub = false);

}  // namespace vpn
