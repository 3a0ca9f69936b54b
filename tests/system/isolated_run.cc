#include "isolated_run.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "host/process.h"

namespace systemtest {
namespace {

// bash as process 1 of a new pid namespace: when it ends, the kernel kills every daemon it
// left behind, and --kill-child makes a deadline kill of unshare reach bash too.
const std::vector<std::string> kIsolate = {"--pid",   "--fork", "--kill-child",  "--mount-proc",
                                           "--mount", "--net",  "--propagation", "private"};

std::map<std::string, std::string> parseFacts(const std::string& output) {
  std::map<std::string, std::string> facts;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 2 || line[0] != '@') continue;
    size_t space = line.find(' ');
    std::string name = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
    facts[name] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return facts;
}

bool onSearchPath(const std::string& tool) {
  std::string dirs = "/usr/sbin:/sbin:/usr/bin:/bin";
  if (const char* path = std::getenv("PATH")) dirs = std::string(path) + ":" + dirs;
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> IsolatedRun::skipReason() const {
  if (exitStatus != 77) return std::nullopt;
  auto it = facts.find("skip");
  return it == facts.end() ? "the script skipped without a reason" : it->second;
}

std::string IsolatedRun::fact(const std::string& name) const {
  auto it = facts.find(name);
  return it == facts.end() ? "" : it->second;
}

IsolatedRun runIsolated(const std::string& script, const std::vector<std::string>& args,
                        std::chrono::seconds limit) {
  host::ProcessSpec spec;
  spec.program = "unshare";
  spec.args = kIsolate;
  spec.args.push_back("bash");
  spec.args.push_back(std::string(SYSTEM_SCRIPTS_DIR) + "/" + script);
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.output = host::Output::Capture;
  spec.limit = limit;
  host::ProcessResult r = host::runProcess(spec);
  IsolatedRun run;
  run.output = r.captured;
  if (r.startErrno != 0 || r.timedOut) {
    run.output += "\n[" + host::describeFailure(spec, r) + "]";
  } else {
    run.exitStatus = r.termSignal != 0 ? 128 + r.termSignal : r.exitStatus;
  }
  run.facts = parseFacts(run.output);
  return run;
}

std::optional<std::string> isolationUnavailable(const std::vector<std::string>& tools) {
  if (geteuid() != 0) return "needs root to make network and mount namespaces";
  std::vector<std::string> needed = {"unshare", "ip", "bash"};
  needed.insert(needed.end(), tools.begin(), tools.end());
  for (const std::string& tool : needed) {
    if (!onSearchPath(tool)) return tool + " is not installed";
  }
  static const std::optional<std::string> namespaces = []() -> std::optional<std::string> {
    host::ProcessSpec spec{
        "unshare", kIsolate, host::Output::Capture, {}, std::chrono::seconds(20)};
    spec.args.push_back("true");
    host::ProcessResult r = host::runProcess(spec);
    if (r.succeeded()) return std::nullopt;
    return "cannot make private namespaces: " + r.captured + host::describeFailure(spec, r);
  }();
  return namespaces;
}

}  // namespace systemtest
