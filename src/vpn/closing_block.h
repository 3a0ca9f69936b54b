#pragma once

// The head of every block that hands out credentials, the installation's closing block and a
// person's alike: the title between two green rules, then the server's address. No I/O.

#include <string>
#include <string_view>

namespace vpn {

std::string closingBlockHead(std::string_view title, std::string_view serverIP);

}  // namespace vpn
