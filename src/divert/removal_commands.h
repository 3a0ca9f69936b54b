#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/process.h"

namespace divert {

struct RemovalCommand {
  std::vector<std::string> argv;
  host::Output output;  // only the package purge is shown; the rest would only complain
};

// Stops and purges the VPN services and deletes one copy of each diversion rule for `port`.
std::vector<RemovalCommand> removalCommands(std::string_view port);

}  // namespace divert
