/*
 * Writes the hub's limits service and timer units, with the kept program copy as the service's
 * command, and starts the timer.
 */
#include "vpn/fleet/limits_timer.h"

#include <fmt/format.h>

#include "host/command.h"
#include "vpn/fleet/limits.h"
#include "vpn/fleet/revocation.h"
#include "vpn/fleet/settings.h"

namespace vpn::fleet {

void setUpLimitsTimer(console::ConfigWrites& writes) {
  keepProgramCopy(writes);
  const std::string unit = fmt::format("/etc/systemd/system/{}", kLimitsUnit);
  writes.replace(unit + ".service", limitsServiceUnit(kProgramCopyPath), 0644);
  writes.replace(unit + ".timer", limitsTimerUnit(), 0644);
  // systemd works from the unit files it has loaded, so the reload comes before the timer is
  // enabled.
  host::bestEffort(host::runCommand("systemctl", {"daemon-reload"}));
  host::bestEffort(
      host::runCommand("systemctl", {"enable", "--now", std::string(kLimitsUnit) + ".timer"}));
}

}  // namespace vpn::fleet
