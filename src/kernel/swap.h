#pragma once

#include <string_view>

namespace kernel {

// Only these distributions carry the standard kernel packages the swap installs.
bool swapSupported(std::string_view osId);

// Replaces the cloud kernel by the distribution's standard one. When the swap has been
// carried out the process ends here, with status 0, or 1 when the GRUB defaults could not be
// written; it returns only when it stops early (distribution refused, confirmation declined,
// standard kernel not installed).
void performKernelSwap();

}  // namespace kernel
