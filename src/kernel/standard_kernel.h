#pragma once

#include <string>

#include "host/status.h"

namespace kernel {

struct KernelError {
  std::string text;  // printed by the caller behind the error prefix
};
using KernelStatus = host::Outcome<KernelError>;

// Step 1 of the swap: installs the standard kernel image and headers and rebuilds the
// initramfs of the newest non-cloud kernel. Only the package installation can fail it.
KernelStatus installStandardKernel();

}  // namespace kernel
