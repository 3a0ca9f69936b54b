#pragma once

// Answers and batch secrets for the tests of the daemon texts: values that need no quoting,
// and batch secrets that tell where each one went ("L11" .. "L255", "P11" .. "P255").

#include <string>

#include "fresh_files.h"
#include "vpn/install_answers.h"

namespace vpn {

inline InstallAnswers sampleAnswers() {
  return {.serverIP = "203.0.113.7",
          .l2tpRange = "10.10.10",
          .l2tpPort = "1701",
          .l2tpUser = "aB3xY",
          .l2tpPassword = "Pw9zQ1r",
          .l2tpPSK = "k3yK3yk3yK3yk3yK3yZz",
          .pptpRange = "192.168.30",
          .pptpPort = "1723",
          .pptpUser = "Qr7tU",
          .pptpPassword = "mN4oP5q"};
}

}  // namespace vpn
