#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/flags.h"
#include "app/run.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // A console that went away must not end the run halfway through; writes just fail.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  app::FlagParse parsed = app::parseFlags(argc > 0 ? argv[0] : "vpn-installer", args);
  if (parsed.outcome != app::FlagParse::Outcome::Run) {
    std::fputs(parsed.diagnostics.c_str(), stderr);
    return parsed.outcome == app::FlagParse::Outcome::Help ? 0 : 2;
  }
  return app::run(parsed.flags);
}
