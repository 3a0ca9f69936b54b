#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kernel {

// Asks the CDN trace pages in turn; true as soon as one reports loc=CN. Prints its heading
// and its verdict, never fails.
bool detectRegion();
bool detectRegion(const std::vector<std::string>& traceEndpoints, std::chrono::milliseconds limit);

}  // namespace kernel
