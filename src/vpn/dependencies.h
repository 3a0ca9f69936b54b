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
  std::string linkPackages;    // what a member of a fleet needs
};

// What a server of a fleet needs beyond the VPN's packages.
enum class FleetPackages { None, Hub, Member };

// The package manager's command lines for an os-release ID; nullopt when the ID is not one
// we know (the match is exact, letter case included).
std::optional<PackageCommands> packageCommandsFor(std::string_view id);

// The whole install command line: the install command and every package we need, with the
// IKEv2 packages last when asked for.
std::string installLine(const PackageCommands& commands, bool ikev2 = false,
                        FleetPackages fleet = FleetPackages::None);

// Installs the VPN packages, and those of the server's place in a fleet. Ends the process with
// status 1 on an unknown distribution, a fleet where it is not supported, or a failed
// installation; a failed update only warns. `versionId` makes no difference.
void installDependencies(const std::string& id, const std::string& versionId, bool ikev2,
                         FleetPackages fleet = FleetPackages::None);

}  // namespace vpn
