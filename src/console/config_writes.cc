#include "console/config_writes.h"

#include <algorithm>

#include "console/output.h"

namespace console {

bool ConfigWrites::replace(const std::string& path, const std::string& text, mode_t mode,
                           host::ExistingMode existing) {
  host::Status written = host::replaceFile(path, text, mode, existing);
  if (written.failed()) recordFailure(path, written.error());
  return written.succeeded();
}

void ConfigWrites::recordFailure(const std::string& path, const std::string& error) {
  updateFailed(path, error);
  // A file that failed twice is still one file missing.
  if (std::find(unwritten_.begin(), unwritten_.end(), path) == unwritten_.end()) {
    unwritten_.push_back(path);
  }
}

}  // namespace console
