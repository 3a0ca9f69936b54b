#pragma once

#include <cstddef>

namespace host {

// Fills `buf` from the kernel's CSPRNG (getrandom). Returns false when the source fails;
// callers must not fall back to anything weaker.
bool secureRandomBytes(void* buf, size_t n);

}  // namespace host
