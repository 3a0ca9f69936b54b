#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kernel {

struct KernelPackages {
  std::string image;
  std::string headers;
};

// The distribution's standard kernel, chosen by what /etc/os-release holds.
KernelPackages standardKernelPackages(std::string_view osRelease);

// Arguments of "apt" that (re)install the standard kernel.
std::vector<std::string> kernelInstallArgs(const KernelPackages& packages);

// Arguments of "apt-mark" and "apt" for the cloud kernel packages.
std::vector<std::string> unholdArgs(const std::vector<std::string>& packages);
std::vector<std::string> purgeArgs(const std::vector<std::string>& packages);

// "正在卸载以下包: [a b c]"
std::string removalListLine(const std::vector<std::string>& packages);

// Prints the release of the newest non-cloud kernel image in /boot, in version order.
inline constexpr const char* kNewestKernelPipeline =
    "ls /boot/vmlinuz-* 2>/dev/null | grep -v cloud | sort -V | tail -1 | sed 's|/boot/vmlinuz-||'";

}  // namespace kernel
