#pragma once

#include <string>
#include <vector>

namespace kernel {

// Step 2 of the swap: purges the given cloud kernel packages and whatever no longer has a
// reason to stay. Never fails.
void removeCloudKernels(const std::vector<std::string>& cloudPackages);

}  // namespace kernel
