#pragma once

// Other processes of this machine as /proc shows them, and ending one.

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "host/status.h"

namespace host {

// The command name the kernel keeps for the process ("pppd").
Result<std::string> processName(pid_t pid);
// Its argument vector.
Result<std::vector<std::string>> processArgs(pid_t pid);
// When it started, in seconds since the epoch.
Result<time_t> processStart(pid_t pid);
// Asks it to end (SIGTERM).
Status terminateProcess(pid_t pid);

}  // namespace host
