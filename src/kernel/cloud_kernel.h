#pragma once

#include <string>
#include <vector>

namespace kernel {

struct CloudKernelCheck {
  bool runningCloudKernel = false;
  std::vector<std::string> cloudPackages;  // in the order the package listing shows them
};

// Both queries run on every call.
CloudKernelCheck checkCloudKernel();

// Splits at runs of white space.
std::vector<std::string> splitFields(const std::string& text);

}  // namespace kernel
