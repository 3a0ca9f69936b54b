#pragma once

#include <string>

namespace vpn {

// The whole installation, from the first question to the closing block. Returns the L2TP
// client range, which the diversion rules need.
std::string installVPN();

}  // namespace vpn
