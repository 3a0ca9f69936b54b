#pragma once

#include <string>
#include <string_view>

namespace host {

// Removes Unicode white space (UTF-8 encoded) from both ends. Invalid UTF-8 is kept as it is.
std::string_view trimSpace(std::string_view text);

// Lower-cases ASCII letters; other bytes pass unchanged.
std::string asciiLower(std::string_view text);

}  // namespace host
