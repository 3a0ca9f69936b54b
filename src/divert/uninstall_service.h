#pragma once

#include <string>

namespace divert {

// Stops and purges the VPN services and deletes the diversion rules made for `diversionPort`.
// No time limit and no result is looked at: removal goes on whatever is already gone.
void uninstallService(const std::string& diversionPort);

}  // namespace divert
