#include "kernel/swap.h"

#include <cstdlib>

#include "console/colors.h"
#include "console/output.h"
#include "console/prompt.h"
#include "host/command.h"
#include "host/os_info.h"
#include "kernel/cloud_kernel.h"
#include "kernel/cloud_removal.h"
#include "kernel/grub.h"
#include "kernel/mirrors.h"
#include "kernel/standard_kernel.h"

namespace kernel {

bool swapSupported(std::string_view osId) {
  return osId == "debian" || osId == "ubuntu" || osId == "kali";
}

void performKernelSwap(console::ConfigWrites& writes) {
  std::string id = host::getOSInfo().id;
  if (!swapSupported(id)) {
    console::print("{} 错误: 内核切换功能仅支持 Debian/Ubuntu 系统 (当前检测为: {})\n",
                   console::errorPrefix, id);
    return;
  }
  console::print("\n{}⚠️  高危操作警告 ⚠️{}\n", console::colorRed,
                 console::colorReset);
  console::write("更换内核有可能会失败导致系统无法启动，请务必提前备份重要数据\n");
  if (!console::askYesNo("确认继续？")) {
    console::write("操作已取消\n");
    return;
  }

  // Both show their own failures; the kernel installation below is what must succeed.
  host::bestEffort(host::runCommand("apt-get", {"update", "-qq"}));
  // The mirror switch fetches its script with curl.
  host::bestEffort(
      host::runCommand("apt-get", {"install", "-y", "-qq", "curl", "ca-certificates"}));
  changeMirrors();
  if (auto installed = installStandardKernel(); installed.failed()) {
    console::line(console::errorPrefix, installed.error());
    return;
  }
  removeCloudKernels(checkCloudKernel().cloudPackages);
  updateGrub(writes);
  if (!writes.complete()) {
    console::configurationIncomplete(writes.unwritten());
    std::exit(1);
  }

  console::print("\n{}内核切换操作完成！需要重启生效。{}\n", console::colorGreen,
                 console::colorReset);
  if (console::askYesNo("立即重启？")) {
    // A reboot that fails leaves the operator at the prompt, where its message shows.
    host::bestEffort(host::runCommand("reboot", {}));
  } else {
    console::write("请稍后手动重启。\n");
  }
  std::exit(0);
}

}  // namespace kernel
