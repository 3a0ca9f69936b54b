#include "kernel/cloud_removal.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "kernel/package_commands.h"

namespace kernel {

void removeCloudKernels(const std::vector<std::string>& cloudPackages) {
  console::print("{} [2/5] 卸载所有 Cloud 内核\n", console::colorYellow);
  if (cloudPackages.empty()) {
    console::print("{} 未找到 Cloud 内核包\n", console::colorYellow);
    return;
  }
  console::write(removalListLine(cloudPackages));
  // A held package would make the purge refuse it. A cloud kernel left behind only costs
  // disk: the boot loader reset that follows boots the standard kernel first, so no step
  // here stops the swap.
  host::bestEffort(
      host::runUnlimited("apt-mark", unholdArgs(cloudPackages), host::Output::Discard));
  host::bestEffort(host::runUnlimited("apt", purgeArgs(cloudPackages), host::Output::Terminal,
                                      host::Environment::Noninteractive));
  host::bestEffort(
      host::runUnlimited("apt", {"autoremove", "-y", "--purge"}, host::Output::Discard));
  console::print("{} ✓ Cloud 内核清理流程结束\n", console::colorGreen);
}

}  // namespace kernel
