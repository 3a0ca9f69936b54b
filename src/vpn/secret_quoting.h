#pragma once

#include <string>
#include <string_view>

namespace vpn {

// One word of a pppd secrets file. pppd splits at white space, starts a comment at "#" and
// treats quotes and backslashes specially, so a value holding any of these is written in
// double quotes with "\" and '"' escaped; any other value is written as it is.
std::string chapWord(std::string_view value);

// The secret part of a strongSwan PSK or EAP line. A quoted secret cannot hold a double quote, so
// such a key is written as 0x and the hexadecimal of its bytes.
std::string pskSecret(std::string_view key);

}  // namespace vpn
