#pragma once

// The hub's list of its members (kMembersPath, 0600), one line each: name, link address,
// WireGuard public key, RADIUS secret and, when the hub issued it an IKEv2 certificate, the
// name that names. The hub's link and FreeRADIUS's clients are both made from it. Its text,
// and its one reader and writer.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"
#include "vpn/fleet/join_file.h"

namespace vpn::fleet {

struct Member {
  std::string name;
  std::string address;
  std::string publicKey;
  std::string secret;
  std::string ikev2Name;  // empty: no IKEv2 on the member
};

std::string membersText(const std::vector<Member>& members);
// Fails naming the first line that is not a member.
host::Result<std::vector<Member>> parseMembers(std::string_view text);

// The hub's members as its list has them; a list that cannot be read ends the process.
std::vector<Member> readMembers();
// The list replaced whole by `members`; one that cannot be written ends the process.
void saveMembers(const std::vector<Member>& members);

inline constexpr std::string_view kHubServerName = "中心";
// The fleet's servers by the address their sessions are stored under (kHubServerName for the
// hub): the hub's own daemons
// (loopback, or its end of the link when the standby answered them) and each member's; on the
// standby, from the members its join file lists, and its own.
std::map<std::string, std::string> serverNames();

// The lowest member address on the link that none of `members` holds; nullopt when full.
std::optional<std::string> freeLinkAddress(const std::vector<Member>& members,
                                           std::string_view hub = kFirstHubAddress);

}  // namespace vpn::fleet
