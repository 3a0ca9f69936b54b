#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/status.h"

namespace vpn {

inline constexpr std::string_view randAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Fills a buffer with random bytes.
using ByteSource = std::function<host::Status(unsigned char* buf, size_t n)>;

// n characters, each uniform over randAlphabet: bytes that would favour the first letters
// are thrown away rather than folded in. nullopt when the source fails.
std::optional<std::string> randStringFrom(size_t n, const ByteSource& source);

// randStringFrom with the kernel's CSPRNG. Ends the process when the source fails, so no
// weak credential is ever offered.
std::string randString(size_t n);

}  // namespace vpn
