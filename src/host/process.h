#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/status.h"

namespace host {

enum class Output {
  Terminal,  // the child writes to our own standard output and standard error
  Capture,   // both streams go into one pipe, interleaved as the child wrote them
  Discard,   // both streams go to the null device
};

struct ProcessSpec {
  std::string program;  // looked up on PATH unless it holds a slash
  std::vector<std::string> args;
  Output output = Output::Terminal;
  std::vector<std::string> extraEnv;  // "NAME=value" entries that replace inherited ones
  std::optional<std::chrono::milliseconds> limit;  // none: wait however long it takes
  // What the child reads on standard input: a file, so that input that must not show in the
  // argument list (a query holding secrets) never does.
  std::string input = "/dev/null";
};

struct ProcessResult {
  int startErrno = 0;  // non-zero when the program could not be started
  bool timedOut = false;
  int exitStatus = -1;  // valid when the child exited
  int termSignal = 0;   // non-zero when a signal ended the child
  std::string captured;

  bool succeeded() const { return startErrno == 0 && !timedOut && exitStatus == 0; }
};

// Starts the program with `input` as standard input and waits for it. At the
// deadline only the child itself is killed (SIGKILL); its own children are left alone.
ProcessResult runProcess(const ProcessSpec& spec);

// The text of a failure as a process facility would report it: "exit status 1",
// "signal: killed", or the reason the program could not be started.
std::string describeFailure(const ProcessSpec& spec, const ProcessResult& result);

// What the program printed when it succeeded; else its failure, with what it said.
Result<std::string> capturedOutput(const ProcessSpec& spec, ProcessResult result);

// Runs `spec` (Output::Capture) with `input` on standard input, from a 0600 file of this
// process's own, never from a command line, which every user of the machine can read.
Result<std::string> runWithInput(ProcessSpec spec, const std::string& input);

}  // namespace host
