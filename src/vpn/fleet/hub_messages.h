#pragma once

// What the hub tells the other servers over its forced SSH command when the fleet changes, and
// what they do with it: each member learns of the standby hub (to ask it when the hub does not
// answer) and the standby of the members (whose links and logins it takes). The text travels
// on standard input and is read as data, checked as a join file's lines are.

#include <optional>
#include <string>
#include <string_view>

#include "vpn/fleet/members_file.h"
#include "vpn/fleet/place.h"
#include "vpn/fleet/standby_record.h"

namespace vpn::fleet {

// The hub's forced command as its ssh asked it (SSH_ORIGINAL_COMMAND): "end NAME", "cert",
// "standby", "members"; empty when it was not the hub.
std::string_view hubRequest();
// Whether it changes this server's files (and so takes the lock): all but "end NAME".
bool hubRequestChanges();

// `text` handed to member `m` with `request` on the forced command's input; false, said on the
// console, when it could not be.
bool tellMember(const Member& m, std::string_view request, const std::string& text);

// On the hub: every member but the standby told which standby to ask (none: it is gone).
// False, with each failure on the console, when one could not be told.
bool tellMembersOfStandby(const std::optional<StandbyRecord>& standby);
// On the hub: the standby told the members as the list has them now. True without a standby.
bool tellStandbyOfMembers(const std::vector<Member>& members);

// On a member or the standby: the hub's "cert", "standby", "members" or "promoted".
int takeHubChange(const Place& here);

}  // namespace vpn::fleet
