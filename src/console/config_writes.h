#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "host/files.h"

namespace console {

// The configuration files of one run. Each is replaced whole; one that cannot be written is
// warned about at once ("警告: 更新 <path> 失败: <error>") and named again at the end of the
// run, which then fails: the daemons would otherwise go on with the old file in silence.
class ConfigWrites {
 public:
  // host::replaceFile, and the warning when it fails. True when the file was written.
  bool replace(const std::string& path, const std::string& text, mode_t mode,
               host::ExistingMode existing = host::ExistingMode::Kept);

  // A file that failed on the way to being written (its directory, its contents): warned
  // about and recorded as replace() does; a file recorded before is named once at the end.
  void recordFailure(const std::string& path, const std::string& error);

  bool complete() const { return unwritten_.empty(); }
  const std::vector<std::string>& unwritten() const { return unwritten_; }

 private:
  std::vector<std::string> unwritten_;
};

}  // namespace console
