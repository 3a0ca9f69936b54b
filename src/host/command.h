#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/process.h"
#include "host/status.h"

namespace host {

// The error value of the runners. Callers only test for it; its text is never shown.
struct CommandError {
  std::string text;
};
using CommandStatus = Outcome<CommandError>;

inline constexpr std::chrono::milliseconds kCommandLimit = std::chrono::seconds(600);
inline constexpr std::chrono::milliseconds kQueryLimit = std::chrono::seconds(60);

// Runs a long operation whose output the operator watches on the terminal.
CommandStatus runCommand(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit = kCommandLimit);

struct CommandOutput {
  std::string text;  // both streams, trimmed; empty on failure
  CommandStatus status = CommandStatus::success();

  bool failed() const { return status.failed(); }
};

// Runs a short query and returns what it printed.
CommandOutput runCommandOutput(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit = kQueryLimit);

enum class Environment {
  Inherited,
  Noninteractive,  // DEBIAN_FRONTEND=noninteractive added last, replacing an inherited value
};

// Starts a program with no time limit. Succeeds when it started and exited with status 0.
CommandStatus runUnlimited(const std::string& program, const std::vector<std::string>& args,
                           Output output, Environment environment = Environment::Inherited);

}  // namespace host
