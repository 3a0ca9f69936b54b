#pragma once

#include <chrono>
#include <string>

#include "host/status.h"
#include "host/unique_fd.h"

namespace host {

// An exclusive lock on a file, held until the value goes away (or the process ends, which the
// kernel takes as letting go, so a killed run never leaves it held).
class FileLock {
 public:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// Takes the lock on `path` (created 0600 when missing), trying again until `wait` has passed.
// Fails naming the path when another process still holds it then.
Result<FileLock> lockFile(const std::string& path, std::chrono::milliseconds wait);

}  // namespace host
