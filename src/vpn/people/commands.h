#pragma once

// The commands that manage the people who use the VPN once it is installed. Each works on the
// files the installation wrote, takes effect without restarting a daemon and touches no one
// else's session. Each returns the process's exit status; a condition that stops it before
// anything changed ends the process with its one line.

#include <string>

#include "vpn/fleet/limits.h"
#include "vpn/fleet/place.h"

namespace vpn {

// `here` is where this server stands: on the fleet's hub they act on the store, on a member they
// refuse, naming the hub.
// -adduser, with the limits -until and -allowance ask (none: none); limits need the store.
int addUser(const std::string& name, const fleet::Place& here,
            const fleet::LimitChange& limits = {});
int deleteUser(const std::string& name, const fleet::Place& here);
int changePassword(const std::string& name, const fleet::Place& here);
int listUsers(const fleet::Place& here);
// -limit: the person's limits changed in the store, in force at once (enforceLimits).
int changeLimits(const std::string& name, const fleet::LimitChange& limits,
                 const fleet::Place& here);
// The hub's timer (-enforcelimits): ends the live sessions, on every server, of each person
// past their end or their month's allowance. Nothing anywhere but on the hub.
int enforceLimits(const fleet::Place& here);
// On a member of a fleet, the hub's forced SSH command (SSH_ORIGINAL_COMMAND "end NAME"): ends
// the person's sessions on this server.
int endSessionsForHub(const fleet::Place& here);

}  // namespace vpn
