#pragma once

// What a person's name may be, and when two names are one person. No I/O.

#include <optional>
#include <string>
#include <string_view>

namespace vpn {

inline constexpr size_t kMaxNameLength = 63;

// Why `name` cannot be a person's name, as the operator reads it; nullopt when it can. A name
// is one word for pppd, one identity for charon and one folder under /root/vpn-clients:
// letters, digits and . _ @ + - only, 1 to 63 of them, not starting with "-" (it would read
// as a flag) or "@" (charon drops it: "@carol" is carol), not "." or ".." (they name folders
// already there), not the name of a file that every person shares in that folder, and not
// "include", which charon takes as a directive at the start of an ipsec.secrets line.
std::optional<std::string> nameProblem(std::string_view name);

// Whether a name can stand in ipsec.secrets as one identity that means what it says: charon
// splits identities at white space, takes quotes without escapes, reads "%any" as anyone and
// "a=b" as a distinguished name. Letters, digits and . _ @ + - are safe; any other name gets
// no IKEv2 secret.
bool ikev2Identity(std::string_view name);

// The identity charon takes a name for: it compares names ignoring the case of ASCII letters
// and reads one leading "@" as nothing, so "CAROL", "Carol" and "@carol" log in as carol. Two
// names with the same key are one person to charon.
std::string identityKey(std::string_view name);
bool sameIdentity(std::string_view a, std::string_view b);

// Why `secret` cannot be a password or the L2TP PSK; nullopt when it can. Every daemon and
// client takes printable text, and a control character would reach the terminal that shows
// it (a NUL would cut the key short in charon).
std::optional<std::string> secretProblem(std::string_view secret);

// Why `name` cannot be added beside `holder`, the existing person charon takes it for.
std::string nameTakenError(std::string_view name, std::string_view holder);

// The name as it may be shown: control characters as \xNN, so that a typed escape sequence
// cannot repaint the terminal.
std::string shownName(std::string_view name);

}  // namespace vpn
