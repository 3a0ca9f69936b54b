#include "vpn/random_string.h"

#include "console/output.h"
#include "host/random.h"

namespace vpn {

std::optional<std::string> randStringFrom(size_t n, const ByteSource& source) {
  // The largest multiple of the alphabet's size that fits in a byte.
  constexpr unsigned kLimit = 256 - 256 % randAlphabet.size();
  std::string out;
  out.reserve(n);
  unsigned char buf[64];
  while (out.size() < n) {
    if (source(buf, sizeof buf).failed()) return std::nullopt;
    for (unsigned char b : buf) {
      if (b >= kLimit) continue;
      out += randAlphabet[b % randAlphabet.size()];
      if (out.size() == n) break;
    }
  }
  return out;
}

std::string randString(size_t n) {
  auto s = randStringFrom(
      n, [](unsigned char* buf, size_t len) { return host::secureRandomBytes(buf, len); });
  if (!s) console::fatal("错误: 无法读取系统随机数源");
  return *s;
}

}  // namespace vpn
