#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// Removes Unicode white space (UTF-8 encoded) from both ends. Invalid UTF-8 is kept as it is.
std::string_view trimSpace(std::string_view text);

// Lower-cases ASCII letters; other bytes pass unchanged.
std::string asciiLower(std::string_view text);

// A list as the console shows it: "[a b c]", "[]" when empty.
std::string bracketed(const std::vector<std::string>& items);

// A fully qualified DNS host name: two or more labels of letters, digits and inner hyphens,
// each 1 to 63 characters, 253 in all, the last not all digits (so no IPv4 address passes).
bool isDnsName(std::string_view text);

}  // namespace host
