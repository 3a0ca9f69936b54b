#include "host/command.h"

#include "host/text.h"

namespace host {

CommandStatus runCommand(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  ProcessSpec spec{program, args, Output::Terminal, {}, limit};
  ProcessResult result = runProcess(spec);
  if (result.succeeded()) return CommandStatus::success();
  if (result.timedOut) {
    return CommandStatus::failure({"命令执行超时: " + program + " " + bracketed(args)});
  }
  return CommandStatus::failure({"命令执行失败: " + describeFailure(spec, result)});
}

CommandOutput runCommandOutput(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
  ProcessSpec spec{program, args, Output::Capture, {}, limit};
  ProcessResult result = runProcess(spec);
  if (result.succeeded()) return {std::string(trimSpace(result.captured))};
  if (result.timedOut) return {"", CommandStatus::failure({"命令执行超时"})};
  return {"", CommandStatus::failure({describeFailure(spec, result)})};
}

CommandStatus runUnlimited(const std::string& program, const std::vector<std::string>& args,
                           Output output, Environment environment) {
  ProcessSpec spec{program, args, output, {}, std::nullopt};
  if (environment == Environment::Noninteractive) {
    spec.extraEnv.push_back("DEBIAN_FRONTEND=noninteractive");
  }
  ProcessResult result = runProcess(spec);
  if (result.succeeded()) return CommandStatus::success();
  return CommandStatus::failure({describeFailure(spec, result)});
}

}  // namespace host
