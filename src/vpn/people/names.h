#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vpn {

inline constexpr size_t kMaxNameLength = 63;

// Why `name` cannot be a person's name, as the operator reads it; nullopt when it can. A name
// is one word for pppd, one identity for charon and one folder under /root/vpn-clients:
// letters, digits and . _ @ + - only, 1 to 63 of them, not starting with "-" (it would read
// as a flag), not "." or ".." (they name folders already there), and not "include", which
// charon takes as a directive at the start of an ipsec.secrets line.
std::optional<std::string> nameProblem(std::string_view name);

// The name as it may be shown: control characters as \xNN, so that a typed escape sequence
// cannot repaint the terminal.
std::string shownName(std::string_view name);

}  // namespace vpn
