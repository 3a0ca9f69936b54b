#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/process.h"
#include "host/status.h"

namespace host {

inline constexpr std::chrono::milliseconds kCommandLimit = std::chrono::seconds(600);
inline constexpr std::chrono::milliseconds kQueryLimit = std::chrono::seconds(60);

// Runs a long operation whose output the operator watches on the terminal. Callers only test
// for a failure; its text is never shown.
Status runCommand(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds limit = kCommandLimit);

// Runs a short query and returns what it printed on both streams, trimmed. On a failure what
// it printed is dropped.
Result<std::string> runCommandOutput(const std::string& program,
                                     const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit = kQueryLimit);

enum class Environment {
  Inherited,
  Noninteractive,  // DEBIAN_FRONTEND=noninteractive added last, replacing an inherited value
};

// Starts a program with no time limit. Succeeds when it started and exited with status 0.
Status runUnlimited(const std::string& program, const std::vector<std::string>& args, Output output,
                    Environment environment = Environment::Inherited);

}  // namespace host
