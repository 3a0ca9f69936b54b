#pragma once

#include <string>
#include <string_view>

namespace host {

// The NT hash of a password (MD4 of its UTF-16LE form), in 32 upper-case hexadecimal digits:
// what MS-CHAP and MS-CHAPv2 need of a password instead of the password itself. The text is
// taken as UTF-8, as a client that types it encodes it; a byte that is no part of a UTF-8
// character counts as the character of the same number, as pppd reads secrets.
std::string ntHash(std::string_view password);

}  // namespace host
