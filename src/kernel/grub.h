#pragma once

#include "console/config_writes.h"

namespace kernel {

// Step 3 of the swap: keeps a one-time copy of the GRUB defaults, resets them to boot the
// first entry, regenerates the configuration and, on UEFI, reinstalls the loader. Defaults
// that cannot be written are recorded in `writes`; every other failure shows only as the
// tools' own messages.
void updateGrub(console::ConfigWrites& writes);

}  // namespace kernel
