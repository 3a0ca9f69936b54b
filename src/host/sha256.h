#pragma once

#include <string>
#include <string_view>

#include "host/status.h"

namespace host {

struct FileDigest {
  std::string hex;                    // lower-case, 64 digits; empty on failure
  Status status = Status::success();  // "read /tmp/x: Permission denied"

  bool failed() const { return status.failed(); }
};

// SHA-256 of the whole contents of a file.
FileDigest fileSha256(const std::string& path);

// SHA-256 of `text`, in 64 lower-case hexadecimal digits; empty only when libcrypto cannot
// allocate its context.
std::string sha256Hex(std::string_view text);

}  // namespace host
