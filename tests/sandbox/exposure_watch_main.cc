// exposure-watch [--secret TEXT]... [--dir DIR]... -- PROGRAM [ARG]...
// Starts PROGRAM (standard input and output shared) and watches it for secrets readable by
// others. Ends with the program's exit status after writing to standard error one line
// "exposure-watch: N stops, M exposures" and one line "exposure-watch: exposed: ..." each.
#include <sys/ptrace.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exposure_watch.h"

int main(int argc, char** argv) {
  std::vector<std::string> secrets, dirs;
  int at = 1;
  for (; at < argc; ++at) {
    std::string arg = argv[at];
    if (arg == "--") break;
    if ((arg == "--secret" || arg == "--dir") && at + 1 < argc) {
      (arg == "--secret" ? secrets : dirs).push_back(argv[++at]);
      continue;
    }
    std::fprintf(stderr, "exposure-watch: unknown argument %s\n", arg.c_str());
    return 125;
  }
  if (at + 1 >= argc) {
    std::fprintf(stderr, "exposure-watch: no program after --\n");
    return 125;
  }
  char** program = argv + at + 1;

  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("exposure-watch: fork");
    return 125;
  }
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    ::execv(program[0], program);
    ::_exit(127);
  }
  sandbox::WatchResult r = sandbox::watchForExposures(pid, secrets, dirs);
  std::fprintf(stderr, "exposure-watch: %ld stops, %zu exposures\n", r.stops, r.exposures.size());
  for (const auto& e : r.exposures)
    std::fprintf(stderr, "exposure-watch: exposed: %s\n", e.c_str());
  if (!r.error.empty()) {
    std::fprintf(stderr, "exposure-watch: %s\n", r.error.c_str());
    return 125;
  }
  return r.exitStatus;
}
