#include "kernel/cloud_kernel.h"

#include <sstream>

#include "host/command.h"

namespace kernel {

std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

CloudKernelCheck checkCloudKernel() {
  CloudKernelCheck check;
  std::string release = host::runCommandOutput("uname", {"-r"}).valueOr("");
  check.runningCloudKernel = release.find("cloud") != std::string::npos;
  // Every state counts: a package removed with its configuration left must still be purged.
  auto listing = host::runCommandOutput(
      "bash", {"-c", "dpkg -l | awk '/linux-(image|headers)-[0-9].*cloud/ {print $2}'"});
  check.cloudPackages = splitFields(listing.valueOr(""));
  return check;
}

}  // namespace kernel
