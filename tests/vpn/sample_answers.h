#pragma once

// Answers and batch secrets for the tests of the daemon texts: values that need no quoting,
// and batch secrets that tell where each one went ("L11" .. "L255", "P11" .. "P255").

#include <string>

#include "vpn/install_accounts.h"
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

inline BatchSecrets sampleBatch() {
  BatchSecrets b;
  for (int i = kFirstBatchNumber; i <= kLastBatchNumber; ++i) {
    b.l2tp.push_back("L" + std::to_string(i));
    b.pptp.push_back("P" + std::to_string(i));
  }
  return b;
}

}  // namespace vpn
