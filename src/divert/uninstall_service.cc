#include "divert/uninstall_service.h"

#include "console/colors.h"
#include "console/output.h"
#include "divert/removal_commands.h"
#include "host/command.h"

namespace divert {

void uninstallService(const std::string& diversionPort) {
  console::line(console::noticePrefix, "正在卸载服务...");
  for (const auto& command : removalCommands(diversionPort)) {
    const std::vector<std::string> args(command.argv.begin() + 1, command.argv.end());
    // What is already gone cannot be removed again; the rest still goes.
    host::bestEffort(host::runUnlimited(command.argv.front(), args, command.output));
  }
  console::line(console::colorGreen, "卸载完成");
}

}  // namespace divert
