#pragma once

// Where this server stands in a fleet: alone, the hub, or a member joined to a hub. Decided once
// per run, from what is on disk and what the flags ask, and handed to whatever depends on it:
// nothing else asks whether this is a hub or reads the join file.

#include <optional>

#include "vpn/fleet/join_file.h"
#include "vpn/fleet/store_setting.h"

namespace vpn::fleet {

struct Place {
  bool hub = false;
  std::optional<JoinFile> member;  // the join file a member keeps (or -join gives)
  // The hub's store came with an import: every password in it stands, the main accounts' too.
  bool storeImported = false;
  // The store the operator asked the hub to keep its people in (-store); none: the one it has.
  std::optional<StoreSetting> askedStore;

  bool inFleet() const { return hub || member.has_value(); }
  // A member joined as the fleet's standby hub: its store follows the hub's.
  bool standby() const { return member && member->standby.has_value(); }
};

// Where this server stands now: the hub when its FreeRADIUS has our site (and it is no standby),
// a member when it keeps a join file. A join file that cannot be read ends the process: the server would otherwise
// pass for one alone.
Place placeOnDisk();

// The place the run makes of `now`: -hub (or an import of a hub) makes a hub, -join a member
// with its file; a hub stays a hub and a member a member on every later run.
Place askedPlace(Place now, bool hub, const std::optional<JoinFile>& join, bool importedHub,
                 const std::optional<StoreSetting>& store = std::nullopt);

}  // namespace vpn::fleet
