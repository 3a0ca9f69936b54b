#include "host/command.h"

#include "host/text.h"

namespace host {

std::optional<CommandError> runCommand(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit) {
  ProcessSpec spec{program, args, Output::Terminal, {}, limit};
  ProcessResult result = runProcess(spec);
  if (result.succeeded()) return std::nullopt;
  if (result.timedOut) return CommandError{"命令执行超时: " + program + " " + bracketed(args)};
  return CommandError{"命令执行失败: " + describeFailure(spec, result)};
}

CommandOutput runCommandOutput(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
  ProcessSpec spec{program, args, Output::Capture, {}, limit};
  ProcessResult result = runProcess(spec);
  if (result.succeeded()) return {std::string(trimSpace(result.captured)), std::nullopt};
  if (result.timedOut) return {"", CommandError{"命令执行超时"}};
  return {"", CommandError{describeFailure(spec, result)}};
}

bool runUnlimited(const std::string& program, const std::vector<std::string>& args, Output output,
                  Environment environment) {
  ProcessSpec spec{program, args, output, {}, std::nullopt};
  if (environment == Environment::Noninteractive) {
    spec.extraEnv.push_back("DEBIAN_FRONTEND=noninteractive");
  }
  return runProcess(spec).succeeded();
}

}  // namespace host
