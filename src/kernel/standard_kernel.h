#pragma once

#include <string>

#include "host/status.h"

namespace kernel {

// Step 1 of the swap: installs the standard kernel image and headers and rebuilds the
// initramfs of the newest non-cloud kernel. Only the package installation can fail it.
// The error's text is printed by the caller behind the error prefix.
host::Status installStandardKernel();

}  // namespace kernel
