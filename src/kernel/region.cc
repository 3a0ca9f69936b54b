#include "kernel/region.h"

#include "console/colors.h"
#include "console/output.h"
#include "host/http_get.h"
#include "kernel/settings.h"

namespace kernel {

bool detectRegion() {
  return detectRegion({regionTraceEndpoints.begin(), regionTraceEndpoints.end()}, kTraceLimit);
}

bool detectRegion(const std::vector<std::string>& traceEndpoints, std::chrono::milliseconds limit) {
  console::print("{} 检测网络位置...\n", console::colorBlue);
  for (const auto& url : traceEndpoints) {
    // A silent or foreign answer from one site settles nothing; the next one is asked too.
    auto body = host::httpGet(url, limit);
    if (body.succeeded() && body->find("loc=CN") != std::string::npos) {
      console::print("{} CN 网络环境\n", console::colorGreen);
      return true;
    }
  }
  console::print("{} 非 CN 网络环境\n", console::colorGreen);
  return false;
}

}  // namespace kernel
