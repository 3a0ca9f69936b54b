#pragma once

#include <string>

namespace vpn {

// The operator's answers, trimmed, or their defaults. Nothing here is checked for form:
// ports stay text and ranges are three dotted octets only by convention.
struct InstallAnswers {
  std::string serverIP;
  std::string l2tpRange;
  std::string l2tpPort;
  std::string l2tpUser;
  std::string l2tpPassword;
  std::string l2tpPSK;
  std::string pptpRange;
  std::string pptpPort;
  std::string pptpUser;
  std::string pptpPassword;
};

}  // namespace vpn
