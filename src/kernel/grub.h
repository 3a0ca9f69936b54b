#pragma once

namespace kernel {

// Step 3 of the swap: keeps a one-time copy of the GRUB defaults, resets them to boot the
// first entry, regenerates the configuration and, on UEFI, reinstalls the loader. Never fails.
void updateGrub();

}  // namespace kernel
