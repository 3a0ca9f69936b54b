#pragma once

#include <optional>
#include <string>

namespace host {

struct FileDigest {
  std::string hex;                   // lower-case, 64 digits; empty on failure
  std::optional<std::string> error;  // "read /tmp/x: Permission denied"
};

// SHA-256 of the whole contents of a file.
FileDigest fileSha256(const std::string& path);

}  // namespace host
