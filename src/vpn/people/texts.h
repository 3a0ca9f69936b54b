#pragma once

// What the commands that manage people print. No I/O.

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "vpn/accounts/accounts.h"
#include "vpn/accounts/changes.h"
#include "vpn/fleet/limits.h"
#include "vpn/fleet/store.h"
#include "vpn/installation.h"
#include "vpn/people/sessions.h"

namespace vpn {

// The block after -adduser and -passwd, in the closing block's style: everything the person
// needs on their devices. `title` is the headline ("已添加用户 bob").
std::string personBlock(const std::string& title, const Person& person, const Installation& in);

// The accounts and who is online, for -users: one line an account and a protocol, one line a
// session, so that `grep NAME` finds both; columns fit 80 characters. The batch accounts of
// each main account are one line that names those removed (or, when fewer remain, those left).
std::string usersListing(const Installation& in, const Accounts& accounts,
                         const std::vector<Session>& sessions);

// -users on the fleet's hub: the store's people, one line each with the protocols they have
// and their limits at `now` (with `used`, each person's octets this month), and
// `fleetSessions`: who is online on every server, and the month's usage.
std::string storeListing(const fleet::StorePeople& people, bool ikev2,
                         const std::map<std::string, fleet::Limits>& limits,
                         const std::map<std::string, std::uint64_t>& used, time_t now,
                         std::string_view fleetSessions);

// "2026-12-17 10:20:11" in the server's time zone, "-" for 0.
std::string localTime(time_t t);

}  // namespace vpn
