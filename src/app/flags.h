#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vpn/fleet/limits.h"

namespace app {

struct Flags {
  bool ikev2 = false;
  bool out = false;
  bool rm = false;
  // The installation also makes this server the hub of a fleet: its people move into one
  // store (FreeRADIUS) that every server of the fleet asks.
  bool hub = false;
  // Joins this server to a fleet with the file that -addserver made on the hub.
  std::optional<std::string> join;
  // The hub's commands for the fleet's servers; each runs instead of the installation.
  std::optional<std::string> addserver;
  // With -addserver: the new server is the fleet's standby hub.
  bool standby = false;
  std::optional<std::string> removeserver;
  // What the hub's SSH key may run on a member: ends a person's sessions here, or takes the
  // hub's renewal of this member's IKEv2 certificate (SSH_ORIGINAL_COMMAND says which).
  bool endsessions = false;
  // The hub's daily timer: renews every member's IKEv2 certificate.
  bool renewservers = false;
  // On the standby: it becomes the hub (the hub is lost).
  bool promote = false;
  // On a hub with a standby, before FreeRADIUS starts and at its timer: stops deciding logins
  // once the standby was promoted.
  bool fence = false;
  // Moving to a new server: -export writes the file, -import installs from it.
  std::optional<std::string> exportFile;
  std::optional<std::string> importFile;
  // The commands that manage people; each runs instead of the installation.
  std::optional<std::string> adduser;
  std::optional<std::string> deluser;
  std::optional<std::string> passwd;
  bool users = false;
  // A person's limits: -limit NAME changes them, and -until and -allowance (with it or with
  // -adduser) say what they become, as typed and as the parse read them.
  std::optional<std::string> limit;
  std::optional<std::string> until;
  std::optional<std::string> allowance;
  vpn::fleet::LimitChange limits;
  // The hub's timer: ends the live sessions of people past a limit.
  bool enforcelimits = false;
  // Where the hub keeps its people: "postgresql" (its own, the default), "sqlite", or an
  // operator's PostgreSQL as libpq's connection string (its password in PGPASSWORD).
  std::optional<std::string> store;
  // The server's DNS name for IKEv2, in place of its address.
  std::optional<std::string> name;
  // The DNS servers handed to clients, as typed ("IP" or "IP,IP"), and as the parse read them.
  std::optional<std::string> dns;
  std::vector<std::string> dnsServers;
};

struct FlagParse {
  enum class Outcome { Run, Help, Malformed };
  Outcome outcome = Outcome::Run;
  Flags flags;
  std::string diagnostics;  // what goes to standard error: a message and/or the usage listing
};

// Parses the arguments after the program name the way operators know from Go tools:
// "-out" or "--out", "-out=false", "-adduser NAME" or "-adduser=NAME", parsing stops at the
// first non-flag or after "--". A command that manages people goes alone.
// Written by hand because the messages and exit rules are part of the interface.
FlagParse parseFlags(std::string_view program, const std::vector<std::string>& args);

std::string usageText(std::string_view program);

}  // namespace app
