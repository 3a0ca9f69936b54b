#pragma once

#include <string>
#include <vector>

#include "host/process.h"

namespace release {

struct RootRun {
  int exitStatus = -1;
  std::string out;  // the program's standard output
  std::string err;  // the program's standard error
  std::string log;  // what the set-up around it printed, for failure messages
};

// Runs a program on the host, its output captured, with no time limit of its own.
host::ProcessResult runCaptured(const std::string& program, const std::vector<std::string>& args);

// Runs argv with a clean environment (PATH only), chrooted into a throw-away overlay of
// `root`, in fresh mount and network namespaces (loopback up, nothing else). Before the
// chroot, `prepare` runs as a bash snippet inside the namespaces with the overlay's top in
// $NEWROOT and `env` ("NAME=value") added to its environment; jobs it leaves in the
// background are killed afterwards. The root itself is never written.
RootRun runInRoot(const std::string& root, const std::string& prepare,
                  const std::vector<std::string>& env, const std::vector<std::string>& argv);

}  // namespace release
