#pragma once

// Watches a process system call by system call for secrets readable by others. Timing
// cannot hide an exposure: the process is stopped while each look is taken, and it is
// stopped at every system call, the only places where a file's text or mode can change.

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace sandbox {

struct WatchResult {
  int exitStatus = -1;  // of the watched process; 128 + signal when a signal ended it
  long stops = 0;       // how many times the files were looked at
  // "PATH mode 0644", once each: a regular file that held one of the secrets while its
  // mode let group or others read it.
  std::set<std::string> exposures;
  std::string error;  // the watch itself failed
};

// `child` has called PTRACE_TRACEME and is stopped (by a signal or its exec). At every
// system-call entry and exit, and once it has ended, looks at each regular file directly in
// `dirs` and at each regular file the child holds open (found through /proc).
WatchResult watchForExposures(pid_t child, const std::vector<std::string>& secrets,
                              const std::vector<std::string>& dirs);

}  // namespace sandbox
