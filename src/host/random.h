#pragma once

#include <cstddef>

#include "host/status.h"

namespace host {

// Fills `buf` from the kernel's CSPRNG (getrandom). When the source fails, callers must not
// fall back to anything weaker.
Status secureRandomBytes(void* buf, size_t n);

}  // namespace host
