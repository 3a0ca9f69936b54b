#pragma once

#include <optional>
#include <string>

#include "vpn/ikev2/plan.h"

namespace divert {

// Adds the diversion rules to the running kernel only; they last until reboot or removal.
// Every command runs whatever became of the ones before; nothing is reported as failed.
void configureSingboxFirewall(const std::string& l2tpRange, const std::string& diversionPort,
                              const vpn::Ikev2Plan& ikev2 = {});

}  // namespace divert
