#pragma once

// Where this server stands in a fleet: alone, the hub, or a member joined to a hub.

#include <optional>

#include "vpn/fleet/join_file.h"

namespace vpn::fleet {

struct Place {
  bool hub = false;
  std::optional<JoinFile> member;
  // The hub's store came with an import: every password in it stands, the main accounts' too.
  bool storeImported = false;

  bool inFleet() const { return hub || member.has_value(); }
};

}  // namespace vpn::fleet
