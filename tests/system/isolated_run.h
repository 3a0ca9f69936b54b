#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace systemtest {

struct IsolatedRun {
  int exitStatus = -1;  // -1 when it ran into its limit or could not start
  std::string output;   // standard output and error together
  // The "@name value" lines the script printed; a name printed twice keeps the last value.
  std::map<std::string, std::string> facts;

  // A script exits 77 after "@skip reason" when this kernel lacks something it needs.
  std::optional<std::string> skipReason() const;
  std::string fact(const std::string& name) const;
};

// Runs scripts/<script> with bash as process 1 of fresh pid, mount and network namespaces:
// the daemons it starts die with it, and nothing it does reaches the host's network, /etc
// or /run.
IsolatedRun runIsolated(const std::string& script, const std::vector<std::string>& args,
                        std::chrono::seconds limit = std::chrono::seconds(120));

// Why these tests cannot run here (not root, a tool missing, namespaces refused), or nullopt.
std::optional<std::string> isolationUnavailable(const std::vector<std::string>& tools);

}  // namespace systemtest
