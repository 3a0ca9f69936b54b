#pragma once

#include <optional>
#include <string>

namespace divert {

// Adds the diversion rules to the running kernel only; they last until reboot or removal.
// Every command runs whatever became of the ones before; nothing is reported as failed.
void configureSingboxFirewall(const std::string& l2tpRange, const std::string& diversionPort,
                              const std::optional<std::string>& ikev2Pool = std::nullopt);

}  // namespace divert
