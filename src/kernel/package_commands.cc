#include "kernel/package_commands.h"

#include "host/text.h"

namespace kernel {
namespace {

std::vector<std::string> withPackages(std::vector<std::string> args,
                                      const std::vector<std::string>& packages) {
  args.insert(args.end(), packages.begin(), packages.end());
  return args;
}

}  // namespace

KernelPackages standardKernelPackages(std::string_view osRelease) {
  if (osRelease.find("Ubuntu") != std::string_view::npos) {
    return {"linux-image-generic", "linux-headers-generic"};
  }
  return {"linux-image-amd64", "linux-headers-amd64"};
}

std::vector<std::string> kernelInstallArgs(const KernelPackages& packages) {
  return {"install", "-y", "--reinstall", packages.image, packages.headers};
}

std::vector<std::string> unholdArgs(const std::vector<std::string>& packages) {
  return withPackages({"unhold"}, packages);
}

std::vector<std::string> purgeArgs(const std::vector<std::string>& packages) {
  return withPackages({"purge", "-y"}, packages);
}

std::string removalListLine(const std::vector<std::string>& packages) {
  return "正在卸载以下包: " + host::bracketed(packages) + "\n";
}

}  // namespace kernel
