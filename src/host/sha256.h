#pragma once

#include <string>
#include <string_view>

#include "host/status.h"

namespace host {

// SHA-256 of the whole contents of a file, in 64 lower-case hexadecimal digits.
Result<std::string> fileSha256(const std::string& path);

// SHA-256 of `text`, in 64 lower-case hexadecimal digits; empty only when libcrypto cannot
// allocate its context.
std::string sha256Hex(std::string_view text);

}  // namespace host
