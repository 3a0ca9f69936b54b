#pragma once

// The fleet's standby hub as the other servers know it: its name, its link address, where the
// members' link reaches it and its WireGuard key. The hub keeps it (kStandbyPath); each
// member holds it in its join file, to ask the standby when the hub does not answer. It holds
// no secret. No I/O.

#include <optional>
#include <string>
#include <string_view>

namespace vpn::fleet {

struct StandbyRecord {
  std::string name;
  std::string address;    // on the link
  std::string endpoint;   // its public address or name: the members' link reaches it there
  std::string publicKey;  // its end of the link

  bool operator==(const StandbyRecord&) const = default;
};

// "NAME ADDRESS ENDPOINT KEY", the record's one line.
std::string standbyRecordLine(const StandbyRecord& s);
// The record in a line's words, when each is what it must be.
std::optional<StandbyRecord> parseStandbyRecordLine(std::string_view line);

// The hub's file: a comment, then the line.
std::string standbyRecordText(const StandbyRecord& s);
std::optional<StandbyRecord> parseStandbyRecord(std::string_view text);

}  // namespace vpn::fleet
