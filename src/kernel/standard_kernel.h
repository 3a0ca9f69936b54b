#pragma once

#include <optional>
#include <string>

namespace kernel {

struct KernelError {
  std::string text;  // printed by the caller behind the error prefix
};

// Step 1 of the swap: installs the standard kernel image and headers and rebuilds the
// initramfs of the newest non-cloud kernel. Only the package installation can fail it.
std::optional<KernelError> installStandardKernel();

}  // namespace kernel
