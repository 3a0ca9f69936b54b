#include "host/command.h"

#include "host/text.h"

namespace host {

Status runCommand(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds limit) {
  ProcessSpec spec{program, args, Output::Terminal, {}, limit};
  ProcessResult result = runProcess(spec);
  if (result.succeeded()) return Status::success();
  if (result.timedOut) {
    return Status::failure("命令执行超时: " + program + " " + bracketed(args));
  }
  return Status::failure("命令执行失败: " + describeFailure(spec, result));
}

Result<std::string> runCommandOutput(const std::string& program,
                                     const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) {
  ProcessSpec spec{program, args, Output::Capture, {}, limit};
  ProcessResult result = runProcess(spec);
  if (result.succeeded()) return std::string(trimSpace(result.captured));
  if (result.timedOut) return Result<std::string>::failure("命令执行超时");
  return Result<std::string>::failure(describeFailure(spec, result));
}

Status runUnlimited(const std::string& program, const std::vector<std::string>& args, Output output,
                    Environment environment) {
  ProcessSpec spec{program, args, output, {}, std::nullopt};
  if (environment == Environment::Noninteractive) {
    spec.extraEnv.push_back("DEBIAN_FRONTEND=noninteractive");
  }
  ProcessResult result = runProcess(spec);
  if (result.succeeded()) return Status::success();
  return Status::failure(describeFailure(spec, result));
}

}  // namespace host
