#pragma once

#include <string_view>

#include "console/config_writes.h"

namespace kernel {

// Only these distributions carry the standard kernel packages the swap installs.
bool swapSupported(std::string_view osId);

// Replaces the cloud kernel by the distribution's standard one, writing the GRUB defaults
// through the run's `writes`. When the swap has been carried out the process ends here, with
// status 0 after the reboot question. When the defaults could not be written it ends with
// status 1 and the line naming the unwritten files instead, and offers no reboot: the
// operator would boot with defaults this run did not set, and could miss the line. It
// returns only when it stops early (distribution refused, confirmation declined, standard
// kernel not installed).
void performKernelSwap(console::ConfigWrites& writes);

}  // namespace kernel
