#include "kernel/standard_kernel.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/command.h"
#include "host/files.h"
#include "kernel/package_commands.h"

namespace kernel {

host::Status installStandardKernel() {
  console::print("{} [1/5] 安装标准内核\n", console::colorYellow);
  // Only this file decides; the fallback that getOSInfo has does not apply here.
  KernelPackages packages = standardKernelPackages(host::readFile("/etc/os-release").valueOr(""));
  console::print("正在安装 {} {} ...\n", packages.image, packages.headers);
  if (host::runUnlimited("apt", kernelInstallArgs(packages), host::Output::Terminal,
                         host::Environment::Noninteractive)
          .failed()) {
    return host::Status::failure("标准内核安装失败");
  }

  std::string version = host::runCommandOutput("bash", {"-c", kNewestKernelPipeline}).valueOr("");
  if (!version.empty()) {
    console::print("更新 initramfs: {}\n", version);
    // Its own messages show a failure; the kernel package has made an initramfs already.
    host::bestEffort(host::runCommand("update-initramfs", {"-u", "-k", version}));
  }
  console::print("{} ✓ 标准内核安装完成: {}\n", console::colorGreen, version);
  return host::Status::success();
}

}  // namespace kernel
